// An open object (member table) used from real script: members that hold
// script functions are called with their arguments, and the object called
// with a name reads that member.
#include <gtest/gtest.h>

#include "common/dispatch_ex_impl.h"
#include "common/dispatch_ex_params.h"
#include "platform/com/object.h"
#include "platform/script/script_test_util.h"

namespace {

class COpenObject : public platform::ComObject<IDispatchExImplRaw> {
 public:
  COpenObject() { MemberTable().SetFirstDispID(10000); }
};

TEST(OpenObjectFromScript, StoredFunctionsAreCalledWithTheirArguments) {
  script_test::TestEngine e;
  auto object = platform::MakeComObject<COpenObject>();
  e.AddItem(u"Obj", object.Get());

  ASSERT_EQ(e.Run(u"Obj.Add = function (a, b) { return a + b; }; Obj.Area = 7;"), S_OK);
  EXPECT_EQ(e.EvalText(u"Obj.Add(40, 2)"), "42");
  EXPECT_EQ(e.EvalText(u"Obj.Area"), "7");
  // Called with a member's name, the object answers that member.
  EXPECT_EQ(e.EvalText(u"Obj('Area')"), "7");
  EXPECT_TRUE(e.site->errors.empty());
}

}  // namespace
