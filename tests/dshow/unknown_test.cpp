// CUnknown: identity through the non-delegating unknown, aggregation through
// the owner, and the live-object count that DllCanUnloadNow reads.
#include <gtest/gtest.h>

#include "platform/dshow/unknown_base.h"
#include "tests/dshow/dshow_fakes.h"

namespace {

// {0B7C5C2D-4B9E-4A11-8C0D-2F6E1A3B4C5D}
VX_GUID(IID_ITestThing, 0x0B7C5C2D, 0x4B9E, 0x4A11, 0x8C, 0x0D, 0x2F, 0x6E, 0x1A, 0x3B, 0x4C, 0x5D);

// The protected destructor stops callers from deleting through the interface; an object's life
// ends only through Release.
struct ITestThing : IUnknown {
  STDMETHOD_(int, Value)() PURE;

 protected:
  ~ITestThing() = default;
};

// Carries two sets of IUnknown methods: the non-delegating ones keep the object's own count, and
// those that DECLARE_IUNKNOWN adds forward to the owner, which is the outer object if there is
// one.
class Thing : public CUnknown, public ITestThing {
 public:
  explicit Thing(LPUNKNOWN outer, bool* destroyed = nullptr)
      : CUnknown("Thing", outer), m_destroyed(destroyed) {}
  ~Thing() override {
    // Lets a test see the deletion without touching freed memory; the flag must outlive the
    // object.
    if (m_destroyed) *m_destroyed = true;
  }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_ITestThing)) return GetInterface(static_cast<ITestThing*>(this), ppv);
    // IUnknown is left to the base class, so the object's identity comes from one place.
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(int) Value() override { return 42; }

 private:
  bool* m_destroyed;
};

TEST(UnknownTest, StandaloneObjectAnswersThroughItsOwnUnknown) {
  // The count covers the whole process, so the test compares against its value at the start.
  const LONG before = CBaseObject::ObjectsActive();
  bool destroyed = false;
  auto* thing = new Thing(nullptr, &destroyed);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  EXPECT_EQ(thing->GetOwner(), thing->NonDelegatingUnknown());

  ITestThing* iface = nullptr;
  ASSERT_EQ(thing->NonDelegatingQueryInterface(IID_ITestThing, reinterpret_cast<void**>(&iface)),
            S_OK);
  EXPECT_EQ(iface->Value(), 42);

  // IUnknown from any interface is the one identity.
  void* unk1 = reinterpret_cast<void*>(0x1);
  void* unk2 = reinterpret_cast<void*>(0x1);
  ASSERT_EQ(iface->QueryInterface(IID_IUnknown, &unk1), S_OK);
  ASSERT_EQ(thing->NonDelegatingUnknown()->QueryInterface(IID_IUnknown, &unk2), S_OK);
  EXPECT_EQ(unk1, unk2);
  EXPECT_EQ(unk1, thing->NonDelegatingUnknown());
  // The three successful queries made the count 3, so this AddRef gives 4.
  EXPECT_EQ(iface->AddRef(), 4u);
  EXPECT_EQ(iface->Release(), 3u);
  // These two releases take the count from 3 to 1, leaving only iface's reference.
  static_cast<IUnknown*>(unk1)->Release();
  static_cast<IUnknown*>(unk2)->Release();

  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(iface->QueryInterface(IID_IPersist, &none), E_NOINTERFACE);
  // A failed query must clear the output, so the 0x1 put there beforehand has to be gone.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(iface->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  EXPECT_FALSE(destroyed);
  // Deletes the object, so neither thing nor iface may be used after this.
  EXPECT_EQ(iface->Release(), 0u);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(UnknownTest, AggregatedObjectSendsIUnknownCallsToTheOuter) {
  const LONG before = CBaseObject::ObjectsActive();
  vx_test::CountingUnknown outer;
  auto* inner = new Thing(&outer);
  EXPECT_EQ(inner->GetOwner(), &outer);
  // The outer holds the inner through its non-delegating unknown.
  inner->NonDelegatingUnknown()->AddRef();

  ITestThing* iface = nullptr;
  ASSERT_EQ(inner->NonDelegatingUnknown()->QueryInterface(IID_ITestThing,
                                                          reinterpret_cast<void**>(&iface)),
            S_OK);
  // GetInterface counts on the owner, so the inner's own count stays 1.
  EXPECT_EQ(outer.refs, 1);
  iface->AddRef();
  EXPECT_EQ(outer.refs, 2);
  void* viaOuter = nullptr;
  EXPECT_EQ(iface->QueryInterface(IID_IUnknown, &viaOuter), S_OK);
  // Identity belongs to the outer, so a query through the inner's interface returns the outer
  // itself and raises its count to 3.
  EXPECT_EQ(viaOuter, &outer);
  iface->Release();
  iface->Release();
  static_cast<IUnknown*>(viaOuter)->Release();
  EXPECT_EQ(outer.refs, 0);

  // The calls through iface never touched the inner's own count, so releasing its single reference
  // deletes it.
  EXPECT_EQ(inner->NonDelegatingUnknown()->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(UnknownTest, GetInterfaceRefusesANullOutPointer) {
  vx_test::CountingUnknown unk;
  // The null check comes before the AddRef, so a refused call leaves no stray reference.
  EXPECT_EQ(GetInterface(&unk, nullptr), E_POINTER);
  EXPECT_EQ(unk.refs, 0);
  void* out = nullptr;
  EXPECT_EQ(GetInterface(&unk, &out), S_OK);
  EXPECT_EQ(out, &unk);
  EXPECT_EQ(unk.refs, 1);
}

}  // namespace
