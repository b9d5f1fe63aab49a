// Value texts of parameters and their engine values.
#include "engine/RpeValueText.h"

#include <gtest/gtest.h>

namespace {

using namespace mv::rpe;

TEST(RpeValueText, TextsConvertByType)
{
    // A null Value means TextToValue must refuse the text.
    struct {
        int Type;
        const char* Text;
        const char* Value;  // nullptr: does not convert
    } const cases[] = {
        {RE_PF_NUMBER, " 12.5 ", "12.5"},
        {RE_PF_NUMBER, "-3", "-3"},
        {RE_PF_CURRENCY, "$(1234.50)", "-1234.5"},
        {RE_PF_NUMBER, ".5", "0.5"},
        {RE_PF_NUMBER, "1,5", nullptr},    // the decimal separator is a dot
        {RE_PF_NUMBER, "1.2.3", nullptr},
        {RE_PF_NUMBER, "-", nullptr},      // no digit
        {RE_PF_NUMBER, "12 kg", nullptr},
        {RE_PF_NUMBER, "1-2", nullptr},
        {RE_PF_BOOLEAN, "true", "True"},
        {RE_PF_BOOLEAN, " Yes", "True"},
        {RE_PF_BOOLEAN, "1", "True"},
        {RE_PF_BOOLEAN, "no", "False"},
        {RE_PF_BOOLEAN, "0", "False"},
        {RE_PF_BOOLEAN, " ", nullptr},
        {RE_PF_DATE, "2024,02,29", "2024,02,29"},
        {RE_PF_DATE, "2024,3,1 10:00:00", "2024,03,01"},  // the engine date-time text is a date too
        {RE_PF_DATE, "2023,02,29", nullptr},
        {RE_PF_DATE, "2024-03-01", nullptr},
        {RE_PF_DATE, "2024,03,01x", nullptr},
        {RE_PF_DATETIME, "2024,03,01 23:59:59", "2024,03,01 23:59:59"},
        {RE_PF_DATETIME, "2024,03,01    07:05:09.999", "2024,03,01 07:05:09"},
        {RE_PF_DATETIME, "2024,03,01", nullptr},
        {RE_PF_DATETIME, "2024,03,01 24:00:00", nullptr},
        {RE_PF_DATETIME, "2024,13,01 00:00:00", nullptr},
        {RE_PF_TIME, "07:05:09", "07:05:09"},
        {RE_PF_TIME, "7:5:9", "07:05:09"},
        {RE_PF_TIME, "07:60:00", nullptr},
        {RE_PF_TIME, "07:05", nullptr},
        {RE_PF_INTEGER, "-2147483648", "-2147483648"},
        {RE_PF_LONG, "+42", "42"},
        {RE_PF_INTEGER, "2147483648", nullptr},
        {RE_PF_COLOR, "1.5", nullptr},
        {RE_PF_CHAR, "xyz", "x"},
        {RE_PF_CHAR, "\xc3\xa9", "\xc3\xa9"},  // the whole character, though it takes two bytes
        {RE_PF_CHAR, "\xe2\x82\xac" "5", "\xe2\x82\xac"},
        {RE_PF_CHAR, "\xf0\x9f\x8c\xa7x", "\xf0\x9f\x8c\xa7"},
        {RE_PF_STRING, "  as it stands ", "  as it stands "},
        {RE_PF_STRING, "", ""},
        {RE_PF_NOVALUE, "x", nullptr},
    };
    // Each case is converted and, if it converts, turned back to text, so the round trip shows the
    // normal form. For example, currency "$(1234.50)" comes back as "-1234.5" and time "7:5:9" as
    // "07:05:09".
    for (const auto& c : cases) {
        // Labels any failure with the type number and the input text.
        SCOPED_TRACE(std::to_string(c.Type) + " '" + c.Text + "'");
        // The cases also cover ranges. "2023,02,29" fails because 2023 has no leap day, and
        // integers stop at the 32-bit limits: "-2147483648" passes and "2147483648" does not.
        std::optional<REValueInfo> v = TextToValue(c.Text, static_cast<uint16_t>(c.Type));
        if (c.Value == nullptr) {
            EXPECT_FALSE(v.has_value());
            continue;
        }
        ASSERT_TRUE(v.has_value());
        // The value must carry the requested type and its own struct size, which the engine calls
        // check.
        EXPECT_EQ(v->ValueType, c.Type);
        EXPECT_EQ(v->StructSize, sizeof(REValueInfo));
        EXPECT_EQ(ValueToText(*v), c.Value);
    }
}

TEST(RpeValueText, StringsFitTheEngineFieldWithoutSplittingACharacter)
{
    // 256 characters of the widest kind pass unchanged.
    std::string widest;
    // 256 four-byte characters make 1024 bytes, all of which are kept.
    for (int i = 0; i < 256; ++i) widest += "\xf0\x9f\x8c\xa7";
    std::optional<REValueInfo> w = TextToValue(widest, RE_PF_STRING);
    ASSERT_TRUE(w);
    EXPECT_EQ(ValueToText(*w), widest);

    // RE_VALUE_LEN - 2 bytes of 'a' leave one byte before the NUL, too few for a two-byte
    // character. Both such characters are dropped and only the a's remain.
    std::string text(RE_VALUE_LEN - 2, 'a');
    text += "\xc3\xa9\xc3\xa9";  // the field holds RE_VALUE_LEN - 1 bytes and a NUL: no room for a whole one
    std::optional<REValueInfo> v = TextToValue(text, RE_PF_STRING);
    ASSERT_TRUE(v);
    EXPECT_EQ(ValueToText(*v), std::string(RE_VALUE_LEN - 2, 'a'));
    // The count is in characters, not bytes: two two-byte characters give four bytes.
    EXPECT_EQ(CutToCharacters("\xc3\xa9\xc3\xa9x", 2), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(CutToCharacters("abc", 10), "abc");
}

TEST(RpeValueText, SameValue)
{
    // Texts are compared after conversion for their type, so an unpadded month and day equal
    // padded ones. Two empty texts do not convert and so are not the same.
    EXPECT_TRUE(SameValue(RE_PF_DATETIME, "2024,03,01 00:00:00", "2024,3,1 00:00:00"));
    EXPECT_FALSE(SameValue(RE_PF_DATETIME, "", ""));
    EXPECT_TRUE(SameValue(RE_PF_BOOLEAN, "True", "yes"));
    // A date-time text read as a date loses its time, so it equals the bare date.
    EXPECT_TRUE(SameValue(RE_PF_DATE, "2024,03,01", "2024,03,01 12:00:00"));
    EXPECT_FALSE(SameValue(RE_PF_NUMBER, "12.5", "12.50"));  // texts compare exactly
    EXPECT_FALSE(SameValue(RE_PF_TIME, "10:00:00", "bad"));
}

}  // namespace
