#include "platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"

namespace {

// A stand-in for the system's write: takes what each scripted reply says.
struct ScriptedWrite {
    std::vector<std::size_t> replies;
    std::string delivered;
    std::size_t calls = 0;

    std::size_t operator()(std::string_view rest) {
        if (calls == replies.size()) return 0;  // a runaway loop ends here
        const std::size_t taken = replies[calls++];
        delivered += rest.substr(0, taken);
        return taken;
    }
};

struct WriteCase {
    const char* what;
    std::vector<std::size_t> replies;
    std::string delivered;
    std::size_t calls;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.what;
}

class WriteAll : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteAll, ResumesOrStops) {
    ScriptedWrite write{GetParam().replies, {}, 0};
    writeAll(std::string_view("abcdefgh"), std::ref(write));
    EXPECT_EQ(write.delivered, GetParam().delivered);
    EXPECT_EQ(write.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Replies, WriteAll,
                         testing::Values(WriteCase{"wholeAtOnce", {8}, "abcdefgh", 1},
                                         WriteCase{"shortWritesResumed", {3, 1, 4}, "abcdefgh", 3},
                                         WriteCase{"tookNothingStops", {3, 0, 5}, "abc", 2},
                                         WriteCase{"overReportEnds", {99}, "abcdefgh", 1}),
                         caseName<WriteCase>);

TEST(WriteAll, WritesNothingForAnEmptyText) {
    ScriptedWrite write{{1}, {}, 0};
    writeAll(std::string_view(), std::ref(write));
    EXPECT_EQ(write.calls, 0U);
}

struct PieceCase {
    const char* what;
    std::string text;
    std::size_t limit;
    std::size_t expected;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.what;
}

class WholeCharacters : public testing::TestWithParam<PieceCase> {};

TEST_P(WholeCharacters, NeverSplitsACharacter) {
    EXPECT_EQ(wholeCharacters(GetParam().text, GetParam().limit), GetParam().expected);
}

// "a", then U+95ED (3 bytes), then U+1F600 (4 bytes): 8 bytes in all.
const std::string mixed = "a\xe9\x97\xad\xf0\x9f\x98\x80";

INSTANTIATE_TEST_SUITE_P(
    Texts, WholeCharacters,
    testing::Values(PieceCase{"fitsWhole", mixed, 8, 8}, PieceCase{"fitsWithRoom", mixed, 100, 8},
                    PieceCase{"cutBeforeThreeByteCharacter", mixed, 3, 1},
                    PieceCase{"cutAfterThreeByteCharacter", mixed, 4, 4},
                    PieceCase{"cutInsideFourByteCharacter", mixed, 7, 4},
                    PieceCase{"cutAtAsciiBoundary", "abcdef", 4, 4},
                    PieceCase{"notUtf8CutAtLimit", "\x80\x80\x80\x80\x80\x80", 5, 5}),
    caseName<PieceCase>);

TEST(Tasks, StartReturnsBeforeTheTaskRunsAndJoinWaitsForIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Plain bool: only the join orders the task's write before the read below.
    bool ranAfterRelease = false;

    // Run on the caller, this task would time out before anything released it.
    startTask([released, &ranAfterRelease] {
        const auto waited = released.wait_for(std::chrono::seconds(10));
        ranAfterRelease = waited == std::future_status::ready;
    });
    release.set_value();
    joinTasks();

    EXPECT_TRUE(ranAfterRelease);
}

}  // namespace
