// The program's logic, linked against a stand-in for the platform layer in
// place of the real one, so that the test decides when a started task runs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "closure_escape.hpp"
#include "expected_output.hpp"
#include "platform.hpp"

namespace {

// Every line handed to writeLine, one entry per call.
std::vector<std::string>& writtenLines() {
    static std::vector<std::string> lines;
    return lines;
}

// Started tasks, which run only when the test runs them.
std::vector<std::function<void()>>& keptTasks() {
    static std::vector<std::function<void()>> tasks;
    return tasks;
}

}  // namespace

void writeLine(std::string_view line) {
    writtenLines().emplace_back(line);
}

void startTask(const std::function<void()>& task) {
    keptTasks().push_back(task);
}

void joinTasks() {
    for (const auto& task : keptTasks()) task();
    keptTasks().clear();
}

namespace {

using cases::PrintTo;
using namespace std::string_literals;

struct TextFormCase {
    const char* what;
    std::string name;
    std::int64_t age;
    std::string expected;
};

class TextForm : public testing::TestWithParam<TextFormCase> {};

TEST_P(TextForm, ShowsFieldNamesAndValuesExactly) {
    const Person4 person{GetParam().name, GetParam().age};
    EXPECT_EQ(textForm(person), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, TextForm,
    testing::Values(TextFormCase{"program", "Closure Person", 30, "{Name:Closure Person Age:30}"},
                    TextFormCase{"emptyName", "", 7, "{Name: Age:7}"},
                    TextFormCase{"zeroAge", "Z", 0, "{Name:Z Age:0}"},
                    TextFormCase{"negativeAge", "N", -42, "{Name:N Age:-42}"},
                    TextFormCase{"minAge", "Lo", std::numeric_limits<std::int64_t>::min(),
                                 "{Name:Lo Age:-9223372036854775808}"},
                    TextFormCase{"maxAge", "Hi", std::numeric_limits<std::int64_t>::max(),
                                 "{Name:Hi Age:9223372036854775807}"},
                    TextFormCase{"spacesAndBraces", " {a} b} ", 1, "{Name: {a} b}  Age:1}"},
                    TextFormCase{"embeddedNul", "a\0b"s, 2, "{Name:a\0b Age:2}"s},
                    TextFormCase{"utf8Name", "\xe5\x90\x8d", 3, "{Name:\xe5\x90\x8d Age:3}"}),
    caseName<TextFormCase>);

TEST(Lines, AreTheExactUtf8Bytes) {
    const std::string record = recordLine({"Closure Person", 30});
    EXPECT_EQ(record, expectedRecordLine);
    EXPECT_EQ(record.size(), 50U);

    const std::string task = taskLine(100);
    EXPECT_EQ(task, expectedTaskLine);
    EXPECT_EQ(task.size(), 25U);

    EXPECT_EQ(taskLine(-5).substr(21), "-5\n");
}

TEST(Accessor, YieldsTheRecordAfterItsMakerHasReturned) {
    const PersonAccessor closureFunc = closureEscape();
    const std::shared_ptr<Person4> p = closureFunc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name, "Closure Person");
    EXPECT_EQ(p->Age, 30);
}

TEST(Accessor, EveryCallYieldsTheSameRecord) {
    const PersonAccessor closureFunc = closureEscape();
    const std::shared_ptr<Person4> first = closureFunc();
    first->Name = "Changed";
    first->Age = -1;

    const std::shared_ptr<Person4> second = closureFunc();
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->Name, "Changed");
    EXPECT_EQ(second->Age, -1);
}

TEST(Accessor, RecordLivesExactlyAsLongAsSomethingRefersToIt) {
    PersonAccessor closureFunc = closureEscape();
    std::shared_ptr<Person4> p = closureFunc();
    const std::weak_ptr<Person4> watch = p;

    p.reset();
    EXPECT_FALSE(watch.expired()) << "the closure alone must keep the record";

    p = closureFunc();
    closureFunc = nullptr;
    EXPECT_FALSE(watch.expired()) << "a yielded reference alone must keep the record";
    EXPECT_EQ(p->Name, "Closure Person");

    p.reset();
    EXPECT_TRUE(watch.expired()) << "nothing refers to the record any more";
}

// Writes over the stack below its caller, where the frames of the calls that
// have returned were.
void scribble() {
    std::array<volatile unsigned char, 16384> scratch{};
    for (auto& byte : scratch) byte = 0xA5;
}

class TaskClosure : public testing::Test {
  protected:
    void SetUp() override {
        writtenLines().clear();
        keptTasks().clear();
    }
};

TEST_F(TaskClosure, StartsOneTaskThatWritesTheTaskLineFromItsOwnCopy) {
    taskClosure();
    EXPECT_EQ(writtenLines(), std::vector<std::string>{}) << "taskClosure wrote or waited";
    ASSERT_EQ(keptTasks().size(), 1U);

    // taskClosure's frame is gone and its stack written over, so a task that
    // reached back into it would not find the value there. Called through a
    // pointer the compiler cannot follow, scribble gets a frame of its own
    // below this one instead of being inlined into it.
    void (*const volatile overwriteStack)() = scribble;
    overwriteStack();
    keptTasks().front()();
    EXPECT_EQ(writtenLines(), std::vector<std::string>{expectedTaskLine});
}

}  // namespace
