/*
 * Checks the ownership rules of components and collections. Probes log their tags on destruction
 * and drop their watched pointer when told of its removal, so the tests can read both the order of
 * destruction and the notifications. Collection items carry a number that shows whether positions
 * and copies are right.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/classes.h"
#include "framework/exception.h"

namespace {

std::vector<std::string> destroyed;

class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string tag) : TComponent(owner), tag_(std::move(tag)) {}
  ~Probe() override { destroyed.push_back(tag_); }
  Probe* watched = nullptr;
  void Watch(Probe* other) {
    watched = other;
    other->FreeNotification(this);
  }

 protected:
  // Clearing the pointer on opRemove keeps an observer from holding a destroyed component.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove && c == watched) watched = nullptr;
  }

 private:
  std::string tag_;
};

struct Item : TCollectionItem {
  using TCollectionItem::TCollectionItem;
  int value = 0;
  void Assign(const TPersistent* source) override {
    if (auto* other = dynamic_cast<const Item*>(source)) {
      value = other->value;
      return;
    }
    // A source of another type goes to the base class, which raises EConvertError.
    TCollectionItem::Assign(source);
  }
};

}  // namespace

TEST(Components, OwnerDestroysWhatItOwnsAndObserversAreTold) {
  // The log is global, so entries from earlier tests must go first.
  destroyed.clear();
  auto* root = new Probe(nullptr, "root");
  auto* a = new Probe(root, "a");
  new Probe(a, "a.child");
  Probe outside(nullptr, "outside");
  outside.Watch(a);
  EXPECT_EQ(root->ComponentCount(), 1);
  root->Free();
  EXPECT_EQ(outside.watched, nullptr);
  // A destructor's body runs before its base class frees the owned components, so each owner is
  // logged ahead of its children.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"root", "a", "a.child"}));
}

TEST(Components, ObserverGoingFirstIsForgotten) {
  Probe target(nullptr, "t");
  {
    Probe observer(nullptr, "o");
    observer.Watch(&target);
  }
  // Destroying the target must not touch the vanished observer (ASan would see it).
  SUCCEED();
}

TEST(Collections, OwnItemsAndCopyWithAssign) {
  TOwnedCollection<Item> a;
  a.Add()->value = 1;
  a.Add()->value = 2;
  // Inserting at 0 shifts the others up, giving the values 0, 1, 2.
  a.Insert(0)->value = 0;
  EXPECT_EQ(a.Items(2)->Index(), 2);
  TOwnedCollection<Item> b;
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 3);
  EXPECT_EQ(b.Items(1)->value, 1);
  EXPECT_THROW(b.Items(3), EListError);
  TPersistent plain;
  EXPECT_THROW(b.Items(0)->Assign(&plain), EConvertError);
}
