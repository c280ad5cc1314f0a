#include "closure_escape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "case_name.hpp"
#include "expected_output.hpp"

namespace {

using namespace std::string_literals;

struct TextFormCase {
    const char* what;
    std::string name;
    std::int64_t age;
    std::string expected;
};

void PrintTo(const TextFormCase& c, std::ostream* os) {
    *os << c.what;
}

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

}  // namespace
