// The component model: objects with a class name, persistent objects that
// copy themselves with Assign, components that own and destroy other
// components and tell their observers when they go away, and collections of
// items owned by a component.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TObject {
 public:
  virtual ~TObject() = default;
  // The class name of the most derived class, as written in the code.
  std::string ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// An object that can copy another one's state with Assign. A class that does
// not know the source asks the source to AssignTo it; when neither knows the
// other, Assign raises EConvertError "Cannot assign a <source> to a <dest>".
class TPersistent : public TObject {
 public:
  virtual void Assign(const TPersistent* source);

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

enum TOperation { opInsert, opRemove };

// A component is created with an owner (or none) and destroyed with it.
// Components that keep a plain pointer to another component ask it for a
// FreeNotification and clear the pointer in Notification(opRemove).
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }
  // True while the destructor runs (the owner's or one's own).
  bool Destroying() const { return destroying_; }
  // True when the component lives only inside a form designer; never so here.
  bool Designing() const { return false; }

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  void FreeNotification(TComponent* observer);
  void RemoveFreeNotification(TComponent* observer);

  // Destroys the component through its owner's bookkeeping. Equivalent to
  // delete, which the owner also uses; kept so callers need no naked delete.
  void Free() { delete this; }

 protected:
  // Called on every observer (and on the owner) when `component` is inserted
  // or removed. Overrides must call the base.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> observers_;
  bool destroying_ = false;
};

class TCollection;

// One item of a collection; it belongs to the collection that made it.
class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* collection) : collection_(collection) {}
  TCollection* Collection() const { return collection_; }
  int Index() const;

 private:
  friend class TCollection;
  TCollection* collection_;
};

// An ordered list of items that it creates and owns. Subclasses say how to
// make an item (NewItem) and usually add a typed Add/Items pair.
class TCollection : public TPersistent {
 public:
  using Factory = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;
  explicit TCollection(Factory factory, TPersistent* owner = nullptr) : factory_(std::move(factory)), owner_(owner) {}
  ~TCollection() override;

  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;
  int IndexOf(const TCollectionItem* item) const;
  TPersistent* Owner() const { return owner_; }
  // Replaces the items by copies of the source's (item by item with Assign).
  void Assign(const TPersistent* source) override;

 private:
  Factory factory_;
  TPersistent* owner_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
};

// A typed view over TCollection for items of class T (T(TCollection*) constructible).
template <class T>
class TOwnedCollection : public TCollection {
 public:
  explicit TOwnedCollection(TPersistent* owner = nullptr)
      : TCollection([](TCollection* c) { return std::make_unique<T>(c); }, owner) {}
  T* Add() { return static_cast<T*>(TCollection::Add()); }
  T* Insert(int index) { return static_cast<T*>(TCollection::Insert(index)); }
  T* Items(int index) const { return static_cast<T*>(TCollection::Items(index)); }
};
