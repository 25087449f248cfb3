// The copy of a log line for the journal: its priority first, one line whatever the text holds.

#include "server/core/AppMain.h"

#include <gtest/gtest.h>

namespace
{

TEST(JournalLine, PriorityFromTheLineAndOneLineAlways)
{
    struct Case {
        const char* Text;
        const char* Line;
    };
    const Case cases[] = {
        {"ERROR ReloadTls bad key - the certificate in use is kept",
         "<3>ERROR ReloadTls bad key - the certificate in use is kept\n"},
        {"WARNING the history file is large", "<4>WARNING the history file is large\n"},
        {"KorvaneIRCD 1.0.0 started on port 6667", "<6>KorvaneIRCD 1.0.0 started on port 6667\n"},
        {"CONNECT 127.0.0.1", "<6>CONNECT 127.0.0.1\n"},
        // A line that came from a client must not start a second journal entry of its own priority.
        {"<- Ann!u@h PRIVMSG #a :x\r\n<0>forged", "<6><- Ann!u@h PRIVMSG #a :x  <0>forged\n"},
        {"error in lower case is no ERROR", "<6>error in lower case is no ERROR\n"},
        {"", "<6>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JournalLine(c.Text), c.Line) << c.Text;
}

} // namespace
