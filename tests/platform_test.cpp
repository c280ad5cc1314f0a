#include "platform.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "fault_bound.hpp"

namespace {

using cases::PrintTo;

// A stand-in for the system's write: takes what each scripted reply says.
// Every call is counted, those past the script too, which take nothing.
struct ScriptedWrite {
    std::vector<std::size_t> replies;
    std::string delivered;
    std::size_t calls = 0;

    std::size_t operator()(std::string_view rest) {
        const std::size_t call = calls++;
        if (call >= replies.size()) return 0;
        const std::size_t taken = replies[call];
        delivered += rest.substr(0, taken);
        return taken;
    }
};

struct WriteCase {
    const char* what;
    std::vector<std::size_t> replies;
    std::string delivered;
    std::size_t calls;
    bool whole;
};

class WriteAll : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteAll, ResumesOrStops) {
    ScriptedWrite write{GetParam().replies, {}, 0};
    const bool whole = writeAll(std::string_view("abcdefgh"), std::ref(write));
    EXPECT_EQ(write.delivered, GetParam().delivered);
    EXPECT_EQ(write.calls, GetParam().calls);
    EXPECT_EQ(whole, GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WriteAll,
    testing::Values(WriteCase{"wholeAtOnce", {8}, "abcdefgh", 1, true},
                    WriteCase{"shortWritesResumed", {3, 1, 4}, "abcdefgh", 3, true},
                    WriteCase{"tookNothingStops", {3, 0, 5}, "abc", 2, false},
                    // More than was offered counts as all of it, and ends the loop.
                    WriteCase{"overReportEnds", {99}, "abcdefgh", 1, true}),
    caseName<WriteCase>);

TEST(WriteAll, WritesNothingForAnEmptyText) {
    ScriptedWrite write{{1}, {}, 0};
    EXPECT_TRUE(writeAll(std::string_view(), std::ref(write)));
    EXPECT_EQ(write.calls, 0U);
}

struct PieceCase {
    const char* what;
    std::string text;
    std::size_t limit;
    std::size_t expected;
};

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

// The console's way: each piece is written with writeAll, and a piece not
// written whole ends the line there.
struct PiecesCase {
    const char* what;
    std::size_t limit;
    std::vector<std::size_t> replies;
    std::vector<std::string> offered;  // the pieces, in the order handed over
    bool whole;
};

class WriteInPieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(WriteInPieces, StopsAtThePieceNotWrittenWhole) {
    ScriptedWrite write{GetParam().replies, {}, 0};
    std::vector<std::string> offered;
    const bool whole = writeInPieces(mixed, GetParam().limit, [&](std::string_view piece) {
        offered.emplace_back(piece);
        return writeAll(piece, std::ref(write));
    });
    EXPECT_EQ(offered, GetParam().offered);
    EXPECT_EQ(whole, GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WriteInPieces,
    testing::Values(
        PiecesCase{"oneWholePiece", 8, {8}, {mixed}, true},
        PiecesCase{"piecesEndOnCharacters", 4, {4, 4}, {"a\xe9\x97\xad", "\xf0\x9f\x98\x80"}, true},
        PiecesCase{
            "shortWriteInAPieceResumed", 4, {2, 2, 4}, {"a\xe9\x97\xad", "\xf0\x9f\x98\x80"}, true},
        PiecesCase{"failedPieceEndsTheLine", 3, {1, 2, 0}, {"a", "\xe9\x97\xad"}, false}),
    caseName<PiecesCase>);

TEST(Tasks, StartReturnsBeforeTheTaskRunsAndJoinWaitsForIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Plain bool: only the join orders the task's write before the read below.
    bool ranAfterRelease = false;

    // A startTask that ran the task on the caller, or waited for it, would
    // hold this task here until the bound ends the wait, unreleased.
    startTask([released, &ranAfterRelease] {
        ranAfterRelease = released.wait_for(faultBound) == std::future_status::ready;
    });
    release.set_value();
    joinTasks();

    EXPECT_TRUE(ranAfterRelease) << "startTask did not return before its task ended";
}

}  // namespace
