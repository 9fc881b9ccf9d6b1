// The library's interface ids are a contract with every program and script
// host that asks for them: each must be the one published for it.
#include <gtest/gtest.h>

#include <cstring>

#include "objects/base/collections.h"
#include "objects/base/data_context.h"
#include "objects/scheduler/public_holiday.h"
#include "objects/timers/timers.h"

namespace {

struct PublishedId {
  const char* name;
  const IID& iid;
  GUID published;
};

TEST(InterfaceIdsTest, AreThePublishedOnes) {
  const PublishedId ids[] = {
      {"ILvTimer",
       IID_ILvTimer,
       {0x6F773356, 0x46CF, 0x4195, {0x84, 0xC8, 0xD7, 0xF3, 0x67, 0x64, 0x21, 0xCD}}},
      {"IGenericCollection",
       IID_IGenericCollection,
       {0x6F773357, 0x46CF, 0x4195, {0x84, 0xC8, 0xD7, 0xF3, 0x67, 0x64, 0x21, 0xCD}}},
      {"_IInternalPublicHoliday",
       IID__IInternalPublicHoliday,
       {0x626D7D35, 0x9255, 0x41ED, {0xAA, 0x06, 0x6B, 0x89, 0x58, 0x55, 0x12, 0xA5}}},
      {"IDestroy",
       IID_IDestroy,
       {0x7899133F, 0x71E0, 0x4D5E, {0x92, 0x99, 0x41, 0x8E, 0x5D, 0xA3, 0xF7, 0xF3}}},
  };
  for (const PublishedId& id : ids)
    EXPECT_EQ(std::memcmp(&id.iid, &id.published, sizeof(GUID)), 0) << id.name;
}

}  // namespace
