// The state of a text read from the server and saved back: a failed read is never saveable data.
#include "servers/loaded_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qmesh::servers {
namespace {

// Saving is allowed by the last step alone: a good read permits it even after a failure, and a
// failure or a Clear withdraws it.
TEST(LoadedTextTest, OnlyAGoodLastReadIsSaveable) {
    using Step = std::function<void(LoadedText&)>;
    const Step good = [](LoadedText& s) { s.ReadSucceeded("a.com"); };
    const Step failed = [](LoadedText& s) { s.ReadFailed(); };
    const Step cleared = [](LoadedText& s) { s.Clear(); };
    // What is expected after the last step. A text of nullopt means that nothing is held, which is
    // not the same as an empty text.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool saveable;
        std::optional<std::string> text;
        std::string note;
    } cases[] = {
        {"never read", {}, false, std::nullopt, ""},
        {"read", {good}, true, "a.com", ""},
        {"first read failed", {failed}, false, std::nullopt, kNotLoadedNote},
        {"read, then failed", {good, failed}, false, "a.com", kReadFailedNote},
        {"failed, then read", {failed, good}, true, "a.com", ""},
        {"read, another server", {good, cleared}, false, std::nullopt, ""},
        {"read, another server failed", {good, cleared, failed}, false, std::nullopt, kNotLoadedNote},
    };
    for (const Case& c : cases) {
        LoadedText state;
        // The steps act on one state in order. After good and failed, "a.com" is still there to
        // show but no longer saveable; with a Clear between them it is gone, and the note changes
        // from kReadFailedNote to kNotLoadedNote.
        for (const Step& step : c.steps) step(state);
        EXPECT_EQ(state.Saveable(), c.saveable) << c.name;
        EXPECT_EQ(state.Text(), c.text) << c.name;
        EXPECT_EQ(state.Note(), c.note) << c.name;
    }
}

}  // namespace
}  // namespace qmesh::servers
