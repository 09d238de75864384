// Properties of any type on the chosen output elements, from their text form: each type that
// GStreamer parses, and the refusals (an unknown or unwritable property, a text that does not
// parse or lies outside the property's range), which leave the element as it was.
#include <gtest/gtest.h>

#include <string>

#include "output/output_support.h"
#include "output/probe.h"
#include "support/capture.h"
#include "support/harness.h"

using namespace output_test;

namespace {

bool isAudio(const Kind &kind) { return std::string(kind.label) == "audio"; }

int setProperty(const Kind &kind, const char *name, const char *value) {
    return isAudio(kind) ? apSetASProperty(name, value) : apSetVSProperty(name, value);
}

// A property's value in GStreamer's text form.
std::string readBack(GstElement *element, const char *name) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (pspec == nullptr || (pspec->flags & G_PARAM_READABLE) == 0) return "<unreadable>";
    GValue value = G_VALUE_INIT;
    g_value_init(&value, pspec->value_type);
    g_object_get_property(G_OBJECT(element), name, &value);
    gchar *text = gst_value_serialize(&value);
    std::string result = text != nullptr ? text : "<none>";
    g_free(text);
    g_value_unset(&value);
    return result;
}

// Every readable property of the probe in text form, to see that a refusal changed none.
std::string allValues(GstElement *element) {
    std::string all;
    for (const char *name : {"count", "scale", "label", "mode", "seek-flags", "sync", "ts-offset",
                             "max-bitrate", "blocksize", "quiet", "locked"})
        all += std::string(name) + "=" + readBack(element, name) + " ";
    return all;
}

struct Typed {
    const char *property;
    const char *value;     // what the host gives
    const char *readBack;  // what the element then holds, in GStreamer's text form
};

const Typed kTyped[] = {
    {"count", "-25", "-25"},                      // int
    {"blocksize", "8192", "8192"},                // uint
    {"ts-offset", "-5000000", "-5000000"},        // int64
    {"max-bitrate", "18446744073709551615", "18446744073709551615"},  // uint64, its maximum
    {"scale", "2.25", "2.25"},                    // double
    {"sync", "false", "false"},                   // boolean as a word
    {"sync", "1", "true"},                        // ... and as a digit
    {"mode", "paused", "paused"},                 // enum by nick
    {"mode", "GST_STATE_READY", "ready"},         // ... and by name
    {"seek-flags", "flush+accurate", "GST_SEEK_FLAG_FLUSH+GST_SEEK_FLAG_ACCURATE"},  // flags
    {"count", "0x10", "16"},                      // hexadecimal
    {"ts-offset", "-9223372036854775808", "-9223372036854775808"},  // int64's minimum
    {"label", "hw:1,0", "\"hw:1\\,0\""},          // a device-style string
    {"label", "two words", "\"two\\ words\""},    // spaces kept
    {"label", "", "\"\""},                        // the empty string
};

class outputTypedProperties : public KindTest {};

TEST_P(outputTypedProperties, ValuesOfEachTypeReachTheElement) {
    ASSERT_EQ(kind().setSink("apoutprobe"), 0);
    ElementRef probe(ap_out_probe_last());
    ASSERT_TRUE(probe);
    for (const Typed &t : kTyped) {
        SCOPED_TRACE(std::string(t.property) + "=" + t.value);
        StdCapture cap;
        EXPECT_EQ(setProperty(kind(), t.property, t.value), 0);
        cap.stop();
        EXPECT_EQ(cap.err(), "");
        EXPECT_EQ(cap.out(), "");
        EXPECT_EQ(readBack(probe.get(), t.property), t.readBack);
    }
    // The write-only boolean too.
    EXPECT_EQ(setProperty(kind(), "armed", "true"), 0);
    EXPECT_TRUE(ap_out_probe_armed(probe.get()));
}

struct Refused {
    const char *property;
    const char *value;
    const char *line;  // the line after "The audio output element " (or video)
};

const Refused kRefused[] = {
    {"no-such-property", "1", "has no writable property 'no-such-property'.\n"},
    {"finished", "true", "has no writable property 'finished'.\n"},      // read-only
    {"locked", "true", "has no writable property 'locked'.\n"},          // construct-only
    {"count", "seven", "property 'count' cannot take the value 'seven'.\n"},
    {"count", "99999999999", "property 'count' cannot take the value '99999999999'.\n"},
    {"count", "", "property 'count' cannot take the value ''.\n"},
    {"blocksize", "-1", "property 'blocksize' cannot take the value '-1'.\n"},
    {"blocksize", " 5", "property 'blocksize' cannot take the value ' 5'.\n"},
    {"max-bitrate", "18446744073709551616", "property 'max-bitrate' cannot take the value '18446744073709551616'.\n"},
    {"scale", "1.5x", "property 'scale' cannot take the value '1.5x'.\n"},
    {"sync", "maybe", "property 'sync' cannot take the value 'maybe'.\n"},
    {"mode", "running", "property 'mode' cannot take the value 'running'.\n"},
    {"seek-flags", "flush+sideways", "property 'seek-flags' cannot take the value 'flush+sideways'.\n"},
    {"parent", "bin0", "property 'parent' cannot take the value 'bin0'.\n"},  // an object
};

TEST_P(outputTypedProperties, RefusalsLeaveTheElementAsItWas) {
    ASSERT_EQ(kind().setSink("apoutprobe"), 0);
    ElementRef probe(ap_out_probe_last());
    ASSERT_TRUE(probe);
    ASSERT_EQ(setProperty(kind(), "label", "kept"), 0);
    ASSERT_EQ(setProperty(kind(), "mode", "ready"), 0);
    const std::string before = allValues(probe.get());
    for (const Refused &r : kRefused) {
        SCOPED_TRACE(std::string(r.property) + "=" + r.value);
        StdCapture cap;
        EXPECT_EQ(setProperty(kind(), r.property, r.value), -1);
        cap.stop();
        EXPECT_EQ(cap.err(), std::string("The ") + kind().label + " output element " + r.line);
        EXPECT_FALSE(hasGLibDiagnostic(cap.err())) << cap.err();
        EXPECT_EQ(allValues(probe.get()), before);
    }
}

TEST_P(outputTypedProperties, NullTextsAndNoElementAreRefused) {
    const std::string label = kind().label;
    {
        StdCapture cap;
        EXPECT_EQ(setProperty(kind(), "sync", "true"), -1);
        cap.stop();
        EXPECT_EQ(cap.err(), kNoSinkLine);
    }
    ASSERT_EQ(kind().setSink("apoutprobe"), 0);
    ElementRef probe(ap_out_probe_last());
    ASSERT_TRUE(probe);
    StdCapture cap;
    EXPECT_EQ(setProperty(kind(), nullptr, "1"), -1);
    EXPECT_EQ(setProperty(kind(), "count", nullptr), -1);
    cap.stop();
    EXPECT_EQ(cap.err(), "The " + label + " output element property name is NULL.\nThe " + label +
                             " output element property value is NULL.\n");
    EXPECT_EQ(readBack(probe.get(), "count"), "7");
    // The other kind's call does not reach this element.
    StdCapture other;
    EXPECT_EQ(setProperty(otherKind(), "count", "3"), -1);
    other.stop();
    EXPECT_EQ(other.err(), kNoSinkLine);
    EXPECT_EQ(readBack(probe.get(), "count"), "7");
}

INSTANTIATE_TEST_SUITE_P(kinds, outputTypedProperties, ::testing::Values(kAudioKind, kVideoKind),
                         [](const ::testing::TestParamInfo<Kind> &p) {
                             return kindName(p.param);
                         });

}  // namespace
