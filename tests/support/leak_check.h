// The one leak checker of the tests: a snapshot of every count that must
// come back where it was (framework objects alive, Media Foundation
// start-ups not shut down, scripted reader objects alive, media-type
// representations not handed back) and a check against it. A fixture takes
// the snapshot before it makes anything and checks it after it has released
// everything; LeakCheckedTest does both for a whole test.
#pragma once

#include <gtest/gtest.h>

#include "platform/dshow/unknown_base.h"
#include "platform/mf/mfapi.h"
#include "tests/support/scripted_reader.h"

namespace vxtest {

struct LeakCounts {
  LONG objects;
  int mfOutstanding;
  int scriptedAlive;
  int representationsOutstanding;
};

inline LeakCounts CurrentLeakCounts() {
  return {CBaseObject::ObjectsActive(), VxGetMFStartupStats().outstanding, ScriptedObjectsAlive(),
          ScriptedRepresentationsOutstanding()};
}

// Takes the snapshot when it is made; Verify() expects every count back.
class LeakCheck {
 public:
  LeakCheck() : m_before(CurrentLeakCounts()) {}
  void Verify() const {
    const LeakCounts after = CurrentLeakCounts();
    EXPECT_EQ(after.objects, m_before.objects) << "framework objects leaked";
    EXPECT_EQ(after.mfOutstanding, m_before.mfOutstanding) << "MFStartup not balanced";
    EXPECT_EQ(after.scriptedAlive, m_before.scriptedAlive) << "reader objects leaked";
    EXPECT_EQ(after.representationsOutstanding, m_before.representationsOutstanding)
        << "representations not handed back";
  }
  const LeakCounts& Before() const { return m_before; }

 private:
  LeakCounts m_before;
};

// The counts are taken when the fixture is built, before any member of a
// derived fixture (a filter, a reader) exists; a derived TearDown releases
// what it holds and then calls this one.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void TearDown() override { m_leaks.Verify(); }

 private:
  LeakCheck m_leaks;
};

}  // namespace vxtest
