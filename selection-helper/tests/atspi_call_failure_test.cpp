// Failed bus calls, as libatspi words them, and the codes the logic sees.
#include <gtest/gtest.h>

#include "accessibility_access.h"
#include "platform/atspi/call_failure.h"

namespace selection_helper::atspi {
namespace {

TEST(CallFailure, MessagesAreClassified) {
  struct Case {
    const char* message;
    CallFailure failure;
  };
  for (const Case& c : {
           Case{"Did not receive a reply. Possible causes include: the remote application did "
                "not send a reply, the message bus security policy blocked the reply, the reply "
                "timeout expired, or the network connection was broken.",
                CallFailure::timedOut},
           Case{"Connection timed out", CallFailure::timedOut},
           Case{"The name :1.42 was not provided by any .service files", CallFailure::objectGone},
           Case{"Unknown object '/org/a11y/atspi/accessible/12'.", CallFailure::objectGone},
           Case{"Process is defunct", CallFailure::objectGone},
           Case{"No such interface \xE2\x80\x9Corg.a11y.atspi.Text\xE2\x80\x9D on object at path "
                "/org/gtk/a11y/1",
                CallFailure::interfaceMissing},
           Case{"Unknown method GetText or interface org.a11y.atspi.Text.",
                CallFailure::interfaceMissing},
           Case{"Not connected to D-Bus server", CallFailure::busGone},
           Case{"Connection is closed", CallFailure::busGone},
           // The bus daemon's and libdbus's wording, in lower case.
           Case{"Message recipient disconnected from message bus without replying",
                CallFailure::objectGone},
           Case{"Connection was disconnected before a reply was received", CallFailure::busGone},
           Case{"NOT CONNECTED TO D-BUS SERVER", CallFailure::busGone},
           Case{"unknown object '/org/a11y/atspi/accessible/12'.", CallFailure::objectGone},
           Case{"unknown method GetText", CallFailure::interfaceMissing},
           Case{"", CallFailure::other},
           Case{"Something else went wrong", CallFailure::other},
       }) {
    EXPECT_EQ(classifyCallFailure(c.message), c.failure) << c.message;
  }
}

TEST(CallFailure, CodesAreTheOnesTheLogicUnderstands) {
  EXPECT_EQ(describeAXError(codeForFailure(CallFailure::timedOut)), "cannotComplete");
  EXPECT_EQ(describeAXError(codeForFailure(CallFailure::objectGone)), "invalidUIElement");
  EXPECT_EQ(describeAXError(codeForFailure(CallFailure::interfaceMissing)), "attributeUnsupported");
  EXPECT_EQ(describeAXError(codeForFailure(CallFailure::other)), "failure");
  // A vanished bus is read as accessibility switched off: the permission reply.
  EXPECT_EQ(codeForFailure(CallFailure::busGone), ax_code::kAPIDisabled);
  EXPECT_EQ(describeAXError(kNoValue), "noValue");
}

}  // namespace
}  // namespace selection_helper::atspi
