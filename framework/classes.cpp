/*
 * Keeps the owner and observer links between components consistent from both ends, and implements
 * copying for persistent objects and collections. A component's constructor enters it in its owner
 * through InsertComponent; its destructor notifies observers, deletes its children and then leaves
 * the owner. Copying starts in Assign, which hands the work to the source's AssignTo and ends in
 * EConvertError when no override takes it. Collections build items with the stored factory and
 * destroy them by erasing their unique_ptr.
 */
#include "framework/classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "framework/exception.h"

std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  // The demangler allocates with malloc, so the buffer goes back through free, which accepts the
  // null left by a failed call.
  std::free(demangled);
  return name;
}

void TPersistent::Assign(const TPersistent* source) {
  if (source != nullptr) {
    source->AssignTo(this);
    return;
  }
  AssignTo(this);  // a null source cannot be copied either
}

void TPersistent::AssignTo(TPersistent* dest) const {
  // Assign passes the destination itself when its source is null, so this == dest yields "Cannot
  // assign a nil to a ...".
  std::string from = this == dest ? std::string("nil") : ClassName();
  throw EConvertError("Cannot assign a " + from + " to a " + dest->ClassName());
}

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  // Tell observers first, so none keeps a pointer to a half-destroyed object.
  while (!observers_.empty()) {
    TComponent* observer = observers_.back();
    // The link is dropped on both sides before the callback, so the observer no longer lists this
    // object when Notification runs.
    observers_.pop_back();
    auto& back = observer->observers_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    observer->Notification(this, opRemove);
  }
  // Destroy owned components, last created first.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Set before delete so that the child's derived destructors already see Destroying() as true;
    // ~TComponent itself runs only after them.
    child->destroying_ = true;
    delete child;  // its destructor removes it from components_
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component) {
  // A component has at most one owner. Inserting it again under the same owner moves it to the end
  // of the list.
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it == components_.end()) return;
  // The owner is notified while the component is still listed and its owner_ is still set.
  Notification(component, opRemove);
  components_.erase(it);
  component->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* observer) {
  if (observer == nullptr || observer == this) return;
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
    observer->observers_.push_back(this);  // both sides learn of either's removal
  }
}

void TComponent::RemoveFreeNotification(TComponent* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  if (observer != nullptr) {
    auto& back = observer->observers_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
  }
}

void TComponent::Notification(TComponent*, TOperation) {}

int TCollectionItem::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

TCollection::~TCollection() = default;

TCollectionItem* TCollection::Add() {
  items_.push_back(factory_(this));
  return items_.back().get();
}

TCollectionItem* TCollection::Insert(int index) {
  // An index equal to Count() is accepted and appends.
  if (index < 0 || index > Count()) throw EListError(Format("List index out of bounds (%d)", index));
  auto it = items_.insert(items_.begin() + index, factory_(this));
  return it->get();
}

void TCollection::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  items_.erase(items_.begin() + index);
}

void TCollection::Clear() { items_.clear(); }

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  return items_[static_cast<size_t>(index)].get();
}

int TCollection::IndexOf(const TCollectionItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int>(i);
  return -1;
}

void TCollection::Assign(const TPersistent* source) {
  auto* other = dynamic_cast<const TCollection*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Without this check Clear would empty the source before it is copied.
  if (other == this) return;
  Clear();
  for (int i = 0; i < other->Count(); ++i) Add()->Assign(other->Items(i));
}
