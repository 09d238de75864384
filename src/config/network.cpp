// The network options: validated and stored by apSetNetworkOption, applied by the pipeline's
// deep-element-added handler (see network.h) to each element as it is added, on whichever
// thread adds it (a streaming thread for the fragment sources).
//
// Which element takes which option:
// - HTTP sources (souphttpsrc, also inside the older adaptive demuxers and for Icecast): the
//   user agent ("user-agent"), the headers (merged into "extra-headers", which the older
//   demuxers already fill with Referer and Cache-Control), "proxy", the CA file
//   ("ssl-ca-file"), the timeout ("timeout", seconds). Set by property name and type, so any
//   HTTP source with the same properties takes them too.
// - rtspsrc: "user-agent", "proxy" (for its HTTP tunnel only: rtsph and rtspsh URIs), the CA
//   file as its "tls-database", the timeout as "tcp-timeout" (microseconds).
// - Adaptive demuxers: the bitrate cap (compat/adaptive.h says how each takes it; the older
//   hlsdemux's fragment sources are watched for it).
// - playbin: "buffer-duration" and "buffer-size".
#include "config/network.h"

#include <gio/gio.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "apcore.h"
#include "compat/adaptive.h"
#include "core/log.h"

namespace apconfig {

namespace {

constexpr guint64 kMaxTimeoutSeconds = 3600;  // souphttpsrc's own upper bound
constexpr gint64 kMicrosPerSecond = 1000000;

struct Options {
    std::string userAgent;                                     // "" : the element's own
    std::vector<std::pair<std::string, std::string>> headers;  // in the order set
    std::string proxy;
    std::string caFile;
    gint64 timeoutSeconds = -1;  // -1: the element's own
    guint maxBitrate = 0;        // 0: no cap
    gint64 bufferDurationMs = -1;
    gint bufferSize = -1;
};

std::mutex optionsLock;
Options options;  // guarded by optionsLock

Options snapshot() {
    std::lock_guard<std::mutex> guard(optionsLock);
    return options;
}

// Text with no control character (no line break that could start another header or line).
bool plainText(const char *text) {
    if (!g_utf8_validate(text, -1, nullptr)) return false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != 0; ++c)
        if ((*c < 0x20 && *c != '\t') || *c == 0x7f) return false;
    return true;
}

// An HTTP header name: RFC 9110's token characters.
bool tokenText(const std::string &text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!g_ascii_isalnum(c) && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
    return true;
}

bool parseHeader(const char *text, std::pair<std::string, std::string> *header) {
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    std::string name(text, static_cast<size_t>(colon - text));
    std::string value(colon + 1);
    const size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? "" : value.substr(start);
    const size_t end = value.find_last_not_of(" \t");
    value = end == std::string::npos ? "" : value.substr(0, end + 1);
    if (!tokenText(name) || !plainText(value.c_str())) return false;
    *header = {name, value};
    return true;
}

bool parseNumber(const char *text, guint64 max, guint64 *number) {
    return g_ascii_string_to_unsigned(text, 10, 0, max, number, nullptr) != FALSE;
}

// An HTTP proxy's URI: http (or https) with a host.
bool proxyUri(const char *text) {
    GstUri *uri = gst_uri_from_string(text);
    if (uri == nullptr) return false;
    const gchar *scheme = gst_uri_get_scheme(uri);
    const gchar *host = gst_uri_get_host(uri);
    const bool ok = scheme != nullptr &&
                    (g_ascii_strcasecmp(scheme, "http") == 0 ||
                     g_ascii_strcasecmp(scheme, "https") == 0) &&
                    host != nullptr && *host != '\0';
    gst_uri_unref(uri);
    return ok;
}

// A regular PEM file that GIO's TLS backend reads at least one certificate from (a device or a
// pipe is never read: it might not end).
bool caFileUsable(const char *path) {
    if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) return false;
    GError *error = nullptr;
    GList *certificates = g_tls_certificate_list_new_from_file(path, &error);
    g_clear_error(&error);
    const bool ok = certificates != nullptr;
    g_list_free_full(certificates, g_object_unref);
    return ok;
}

enum class Result { Ok, Unknown, Bad };

const char *const kNames[] = {"user-agent", "header",      "proxy",           "tls-ca-file",
                              "timeout",    "max-bitrate", "buffer-duration", "buffer-size"};

bool known(const std::string &name) {
    for (const char *known : kNames)
        if (name == known) return true;
    return false;
}

// The host's text fit for one line: valid UTF-8, control characters as '?'.
std::string printable(const char *text) {
    gchar *valid = g_utf8_make_valid(text, -1);
    std::string line(valid);
    g_free(valid);
    for (char &c : line)
        if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) c = '?';
    return line;
}

// Validates value for name and stores it; the options are unchanged unless Ok.
Result store(const std::string &name, const char *value) {
    const bool reset = *value == '\0';
    if (!reset && !plainText(value)) return known(name) ? Result::Bad : Result::Unknown;
    guint64 number = 0;
    if (name == "user-agent") {
        std::lock_guard<std::mutex> guard(optionsLock);
        options.userAgent = value;
    } else if (name == "header") {
        std::pair<std::string, std::string> header;
        if (!reset && !parseHeader(value, &header)) return Result::Bad;
        std::lock_guard<std::mutex> guard(optionsLock);
        if (reset) {
            options.headers.clear();
            return Result::Ok;
        }
        for (auto it = options.headers.begin(); it != options.headers.end(); ++it) {
            if (g_ascii_strcasecmp(it->first.c_str(), header.first.c_str()) == 0) {
                options.headers.erase(it);
                break;
            }
        }
        options.headers.push_back(header);
    } else if (name == "proxy") {
        if (!reset && !proxyUri(value)) return Result::Bad;
        std::lock_guard<std::mutex> guard(optionsLock);
        options.proxy = value;
    } else if (name == "tls-ca-file") {
        if (!reset && !caFileUsable(value)) return Result::Bad;
        std::lock_guard<std::mutex> guard(optionsLock);
        options.caFile = value;
    } else if (name == "timeout") {
        if (!reset && !parseNumber(value, kMaxTimeoutSeconds, &number)) return Result::Bad;
        std::lock_guard<std::mutex> guard(optionsLock);
        options.timeoutSeconds = reset ? -1 : static_cast<gint64>(number);
    } else if (name == "max-bitrate") {
        if (!reset && !parseNumber(value, G_MAXUINT, &number)) return Result::Bad;
        std::lock_guard<std::mutex> guard(optionsLock);
        options.maxBitrate = static_cast<guint>(number);
    } else if (name == "buffer-duration") {
        if (!reset && !parseNumber(value, G_MAXINT64 / GST_MSECOND, &number)) return Result::Bad;
        std::lock_guard<std::mutex> guard(optionsLock);
        options.bufferDurationMs = reset ? -1 : static_cast<gint64>(number);
    } else if (name == "buffer-size") {
        if (!reset && !parseNumber(value, G_MAXINT, &number)) return Result::Bad;
        std::lock_guard<std::mutex> guard(optionsLock);
        options.bufferSize = reset ? -1 : static_cast<gint>(number);
    } else {
        return Result::Unknown;
    }
    return Result::Ok;
}

// Whether element has a writable property name of type type.
bool hasProperty(GstElement *element, const char *name, GType type) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    return pspec != nullptr && pspec->value_type == type && (pspec->flags & G_PARAM_WRITABLE) != 0;
}

void setString(GstElement *element, const char *name, const std::string &value) {
    if (!value.empty() && hasProperty(element, name, G_TYPE_STRING))
        g_object_set(element, name, value.c_str(), nullptr);
}

// Adds the headers to those the element already sends (the older demuxers set Referer and
// Cache-Control on their fragment sources before adding them).
void mergeHeaders(GstElement *element, const Options &o) {
    if (o.headers.empty() || !hasProperty(element, "extra-headers", GST_TYPE_STRUCTURE)) return;
    GstStructure *headers = nullptr;
    g_object_get(element, "extra-headers", &headers, nullptr);
    if (headers == nullptr) headers = gst_structure_new_empty("extra-headers");
    for (const auto &header : o.headers)
        gst_structure_set(headers, header.first.c_str(), G_TYPE_STRING, header.second.c_str(),
                          nullptr);
    g_object_set(element, "extra-headers", headers, nullptr);
    gst_structure_free(headers);
}

// The CA file as a TLS database, for elements that take one (rtspsrc).
void setTlsDatabase(GstElement *element, const std::string &caFile) {
    if (caFile.empty() || !hasProperty(element, "tls-database", G_TYPE_TLS_DATABASE)) return;
    GError *error = nullptr;
    GTlsDatabase *database = g_tls_file_database_new(caFile.c_str(), &error);
    if (database == nullptr) {
        g_clear_error(&error);
        return;
    }
    g_object_set(element, "tls-database", database, nullptr);
    g_object_unref(database);
}

bool isRtspSource(GstElement *element) {
    GstElementFactory *factory = gst_element_get_factory(element);
    return factory != nullptr &&
           g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "rtspsrc");
}

// Whether rtspsrc tunnels RTSP over HTTP (rtsph, rtspsh): only then does an HTTP proxy apply. Its
// "proxy" is used for every connection: a plain RTSP request to an HTTP proxy would fail.
bool tunnelled(GstElement *rtspsrc) {
    gchar *location = nullptr;
    g_object_get(rtspsrc, "location", &location, nullptr);
    const bool http = location != nullptr && (g_str_has_prefix(location, "rtsph://") ||
                                              g_str_has_prefix(location, "rtspsh://"));
    g_free(location);
    return http;
}

// An HTTP(S) source: a URI source whose protocols include http.
bool isHttpSource(GstElement *element) {
    if (!GST_IS_URI_HANDLER(element) ||
        gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) != GST_URI_SRC)
        return false;
    const gchar *const *protocols = gst_uri_handler_get_protocols(GST_URI_HANDLER(element));
    for (; protocols != nullptr && *protocols != nullptr; ++protocols)
        if (g_ascii_strcasecmp(*protocols, "http") == 0) return true;
    return false;
}

void configure(GstElement *element, const Options &o) {
    if (isRtspSource(element)) {
        setString(element, "user-agent", o.userAgent);
        if (tunnelled(element)) setString(element, "proxy", o.proxy);
        setTlsDatabase(element, o.caFile);
        if (o.timeoutSeconds >= 0 && hasProperty(element, "tcp-timeout", G_TYPE_UINT64))
            g_object_set(element, "tcp-timeout",
                         static_cast<guint64>(o.timeoutSeconds * kMicrosPerSecond), nullptr);
    } else if (isHttpSource(element)) {
        setString(element, "user-agent", o.userAgent);
        mergeHeaders(element, o);
        setString(element, "proxy", o.proxy);
        setString(element, "ssl-ca-file", o.caFile);
        if (o.timeoutSeconds >= 0 && hasProperty(element, "timeout", G_TYPE_UINT))
            g_object_set(element, "timeout", static_cast<guint>(o.timeoutSeconds), nullptr);
        gst1::watchFragmentSource(element, o.maxBitrate);
    } else if (gst1::isAdaptiveDemuxer(element)) {
        gst1::capBitrate(element, o.maxBitrate);
    }
}

void onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer) {
    configure(element, snapshot());
}

}  // namespace

void applyNetworkOptions(GstElement *playbin) {
    const Options o = snapshot();
    if (o.bufferDurationMs >= 0)
        g_object_set(playbin, "buffer-duration", o.bufferDurationMs * GST_MSECOND, nullptr);
    if (o.bufferSize >= 0) g_object_set(playbin, "buffer-size", o.bufferSize, nullptr);
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(onDeepElementAdded), nullptr);
}

}  // namespace apconfig

extern "C" APCORE_API int apSetNetworkOption(const char *name, const char *value) {
    if (name == nullptr) {
        apErr("The network option name is NULL.\n");
        return -1;
    }
    if (value == nullptr) {
        apErr("The network option '%s' has a NULL value.\n", name);
        return -1;
    }
    const std::string key = apconfig::printable(name);
    switch (apconfig::store(name, value)) {
    case apconfig::Result::Ok: return 0;
    case apconfig::Result::Unknown:
        apErr("The network option '%s' is unknown.\n", key.c_str());
        return -1;
    case apconfig::Result::Bad:
    default:
        apErr("The network option '%s' cannot take this value.\n", key.c_str());
        return -1;
    }
}
