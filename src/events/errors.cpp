// The category of an error, from GStreamer's domain and code, the element that posted it, and,
// for HTTP sources, a look at the server.
//
// An HTTP status comes first, from the error's details or else souphttpsrc's text (see
// httpStatus): 401, 403 and 407 are "not permitted", 5xx "server error", 404 "not found"
// (souphttpsrc's codes alone do not tell them apart: 401 and 403 are NOT_AUTHORIZED, which 402
// and 407 share, and 5xx is OPEN_READ, as most 4xx are). Any other NOT_AUTHORIZED is "not
// permitted" too.
//
// souphttpsrc on libsoup 3 names a cause only for an HTTP status (404 is
// GST_RESOURCE_ERROR_NOT_FOUND): a refused connection, a name that cannot be resolved, a server
// that closes the connection or stops answering, and a TLS certificate it refuses all reach the
// bus as basesrc's generic GST_STREAM_ERROR_FAILED ("Internal data stream error.", "streaming
// stopped, reason error (-5)") with nothing else posted (measured on GStreamer 1.22, libsoup
// 3.2.3). On libsoup 2.4 (which the library makes the plugin use where it is installed, see
// compat/soup.cpp) it posts resource errors whose message and debugging text name the cause
// ("Could not establish connection to server." / "Connection refused", "Could not resolve
// server name.", "Server sent bad data." / "Message Corrupt", "Secure connection setup failed."
// / "Unacceptable TLS certificate"): those texts give the category. Either way, once data has
// flowed from the source an error of it is a lost connection or, after no data for the source's
// own timeout, a server that stopped answering. For libsoup 3's generic error before any data
// the library tells the causes apart itself:
//   - data had flowed from the source: the server stopped answering (no data for as long as the
//     source's own timeout) or the connection was lost;
//   - none had: it connects to the URI's host and port once (GIO, 2 s at most, TLS for https with
//     the system's trust, as souphttpsrc checks it), and the failure names the cause; when that
//     connection succeeds the server closed the source's connection early.
#include <gio/gio.h>

#include <string>

#include "core/text.h"
#include "events/internal.h"

namespace apevents {

namespace {

bool isSink(GstObject *object) {
    return object != nullptr && GST_IS_ELEMENT(object) &&
           GST_OBJECT_FLAG_IS_SET(object, GST_ELEMENT_FLAG_SINK);
}

std::string factoryName(GstObject *object) {
    if (object == nullptr || !GST_IS_ELEMENT(object)) return "";
    GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(object));
    if (factory == nullptr) return "";
    return gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
}

bool isHttpSource(const std::string &factory) {
    return factory == "souphttpsrc" || factory == "curlhttpsrc";
}

bool contains(const std::string &text, const char *what) {
    return g_strstr_len(text.c_str(), -1, what) != nullptr;
}

// A category from a GIO error (GIO's own, its resolver's or its TLS errors).
int categoryOfGioError(const GError *error) {
    if (error->domain == G_RESOLVER_ERROR) return AP_ERROR_NETWORK_UNRESOLVABLE;
    if (error->domain == G_TLS_ERROR) return AP_ERROR_SECURITY_CERTIFICATE;
    if (error->domain != G_IO_ERROR) return AP_ERROR_OTHER;
    switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED: return AP_ERROR_NETWORK_REFUSED;
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE: return AP_ERROR_NETWORK_UNRESOLVABLE;
    case G_IO_ERROR_TIMED_OUT: return AP_ERROR_NETWORK_TIMEOUT;
    case G_IO_ERROR_CONNECTION_CLOSED: return AP_ERROR_NETWORK_RESET;
    default: return AP_ERROR_OTHER;
    }
}

// What a source's debugging text says of the network (rtspsrc and others put GIO's message in
// it), or AP_ERROR_NONE.
int categoryOfText(const std::string &text) {
    if (contains(text, "Connection refused")) return AP_ERROR_NETWORK_REFUSED;
    if (contains(text, "resolv") || contains(text, "Name or service not known") ||
        contains(text, "Temporary failure in name resolution"))
        return AP_ERROR_NETWORK_UNRESOLVABLE;
    if (contains(text, "certificate") || contains(text, "Certificate")) return AP_ERROR_SECURITY_CERTIFICATE;
    if (contains(text, "timed out") || contains(text, "Timeout") || contains(text, "timeout"))
        return AP_ERROR_NETWORK_TIMEOUT;
    if (contains(text, "reset by peer") || contains(text, "Connection terminated") ||
        contains(text, "closed the connection") || contains(text, "Message Corrupt") ||
        contains(text, "Connection closed") || contains(text, "Broken pipe"))
        return AP_ERROR_NETWORK_RESET;
    return AP_ERROR_NONE;
}

// How long the diagnosing connection may take.
constexpr guint kDiagnoseTimeoutSeconds = 2;

// Connects to the host of uri once, as its source would have; the category of the failure, or
// AP_ERROR_NETWORK_RESET when the connection is made (the server took it and closed the source's).
int diagnoseHttp(const std::string &uri) {
    GstUri *parsed = gst_uri_from_string(uri.c_str());
    if (parsed == nullptr) return AP_ERROR_OTHER;
    const gchar *scheme = gst_uri_get_scheme(parsed);
    const gchar *host = gst_uri_get_host(parsed);
    const bool tls = scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0;
    guint port = gst_uri_get_port(parsed);
    if (port == GST_URI_NO_PORT) port = tls ? 443 : 80;
    int category = AP_ERROR_OTHER;
    if (host != nullptr && *host != '\0') {
        GSocketClient *client = g_socket_client_new();
        g_socket_client_set_timeout(client, kDiagnoseTimeoutSeconds);
        g_socket_client_set_tls(client, tls ? TRUE : FALSE);
        GError *error = nullptr;
        GSocketConnection *connection =
            g_socket_client_connect_to_host(client, host, static_cast<guint16>(port), nullptr, &error);
        if (connection != nullptr) {
            category = AP_ERROR_NETWORK_RESET;
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            g_object_unref(connection);
        } else {
            category = categoryOfGioError(error);
            g_clear_error(&error);
        }
        g_object_unref(client);
    }
    gst_uri_unref(parsed);
    return category;
}

// An HTTP source's error once data has flowed: a server that stopped answering (no data for the
// source's own timeout) or a lost connection.
int lostOrTimedOut(const ErrorContext &context) {
    const double timeout = context.sourceTimeoutSeconds;
    return timeout > 0 && context.idleSeconds >= timeout ? AP_ERROR_NETWORK_TIMEOUT
                                                         : AP_ERROR_NETWORK_RESET;
}

// The status in souphttpsrc's debugging text, "REASON (STATUS), URL: ..." (its format on libsoup
// 2.4 and 3), or 0. The older adaptive demuxers post a fragment's error again as their own,
// with the source's message and debugging text joined into the message and no details.
guint httpStatusInText(const std::string &text) {
    const size_t url = text.find("), URL: ");
    if (url == std::string::npos) return 0;
    const size_t open = text.rfind(" (", url);
    if (open == std::string::npos) return 0;
    const std::string digits = text.substr(open + 2, url - open - 2);
    guint64 status = 0;
    if (!g_ascii_string_to_unsigned(digits.c_str(), 10, 100, 599, &status, nullptr)) return 0;
    return static_cast<guint>(status);
}

// The HTTP status of an error: the "http-status-code" of its details (souphttpsrc posts every
// HTTP error with one, on libsoup 2.4 and 3), else the status its texts name; 0 when none.
guint httpStatus(GstMessage *msg, const std::string &message, const std::string &debug) {
    const GstStructure *details = nullptr;
    gst_message_parse_error_details(msg, &details);
    guint status = 0;
    if (details != nullptr && gst_structure_get_uint(details, "http-status-code", &status))
        return status;
    status = httpStatusInText(message);
    return status != 0 ? status : httpStatusInText(debug);
}

// The category of an HTTP status, or AP_ERROR_NONE for one without a category of its own.
int categoryOfHttpStatus(guint status) {
    switch (status) {
    case 401:  // Unauthorized
    case 403:  // Forbidden
    case 407:  // Proxy Authentication Required
        return AP_ERROR_NOT_PERMITTED;
    case 404: return AP_ERROR_NOT_FOUND;
    default: break;
    }
    return status >= 500 && status <= 599 ? AP_ERROR_SERVER : AP_ERROR_NONE;
}

int categorize(const GError *error, GstObject *source, const std::string &debug,
               const ErrorContext &context, const std::string &missing, guint status) {
    const std::string factory = factoryName(source);
    const int http = categoryOfHttpStatus(status);
    if (http != AP_ERROR_NONE) return http;
    if (error->domain == GST_CORE_ERROR) {
        if (error->code == GST_CORE_ERROR_MISSING_PLUGIN) return AP_ERROR_FORMAT_NO_DECODER;
        return isSink(source) ? AP_ERROR_OUTPUT_DEVICE : AP_ERROR_OTHER;
    }
    if (error->domain == GST_STREAM_ERROR) {
        switch (error->code) {
        case GST_STREAM_ERROR_CODEC_NOT_FOUND: return AP_ERROR_FORMAT_NO_DECODER;
        case GST_STREAM_ERROR_DECODE:
        case GST_STREAM_ERROR_DEMUX:
        case GST_STREAM_ERROR_FORMAT:
        case GST_STREAM_ERROR_TYPE_NOT_FOUND:
        case GST_STREAM_ERROR_WRONG_TYPE: return AP_ERROR_DAMAGED_MEDIA;
        default: break;
        }
        if (isSink(source)) return AP_ERROR_OUTPUT_DEVICE;
        // A decoder that could not be plugged leaves its missing-plugin message behind.
        if (!missing.empty() && error->code == GST_STREAM_ERROR_FAILED) return AP_ERROR_FORMAT_NO_DECODER;
        if (isHttpSource(factory) && error->code == GST_STREAM_ERROR_FAILED) {
            if (context.dataFlowed) return lostOrTimedOut(context);
            return diagnoseHttp(context.uri);
        }
        const int network = categoryOfText(debug);
        return network != AP_ERROR_NONE ? network : AP_ERROR_OTHER;
    }
    if (error->domain == GST_RESOURCE_ERROR) {
        if (isSink(source)) return AP_ERROR_OUTPUT_DEVICE;
        // souphttpsrc on libsoup 2.4 names the cause: its message and libsoup's status text in
        // the debugging text ("Could not resolve server name." is NOT_FOUND there).
        if (isHttpSource(factory)) {
            if (context.dataFlowed) return lostOrTimedOut(context);
            const int network = categoryOfText(std::string(error->message) + "\n" + debug);
            if (network != AP_ERROR_NONE) return network;
        }
        if (error->code == GST_RESOURCE_ERROR_NOT_FOUND) return AP_ERROR_NOT_FOUND;
        if (error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) return AP_ERROR_NOT_PERMITTED;
        const int network = categoryOfText(debug + "\n" + error->message);
        if (network != AP_ERROR_NONE) return network;
        return AP_ERROR_OTHER;
    }
    if (error->domain == GST_LIBRARY_ERROR) return isSink(source) ? AP_ERROR_OUTPUT_DEVICE : AP_ERROR_OTHER;
    const int gio = categoryOfGioError(error);
    if (gio != AP_ERROR_OTHER) return gio;
    return isSink(source) ? AP_ERROR_OUTPUT_DEVICE : AP_ERROR_OTHER;
}

}  // namespace

std::string validUtf8(const char *text) {
    if (text == nullptr) return "";
    gchar *valid = g_utf8_make_valid(text, -1);
    std::string result(valid);
    g_free(valid);
    return result;
}

int copyOut(const std::string &value, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    const size_t length = apCopyUtf8(value.data(), value.size(), buffer, size);
    return length > static_cast<size_t>(G_MAXINT) ? G_MAXINT : static_cast<int>(length);
}

ErrorRecord classifyError(GstMessage *msg, const ErrorContext &context) {
    ErrorRecord record;
    if (msg == nullptr) {
        // A refusal that posted no error: nothing of GStreamer's to pass on. The commonest one
        // is a host's apPlay after a playback ended without an apInit between: each apInit's
        // pipeline serves one playback only, so the host is told what to do.
        record.category = AP_ERROR_OTHER;
        record.message = context.pipelineUsed
            ? "The pipeline was used by the playback before: call apInit before each apPlay."
            : "The pipeline refused to start.";
        return record;
    }
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(msg, &error, &debug);
    record.domain = g_quark_to_string(error->domain);
    record.code = error->code;
    record.message = validUtf8(error->message);
    record.debug = validUtf8(debug);
    record.source = validUtf8(GST_MESSAGE_SRC_NAME(msg) != nullptr ? GST_MESSAGE_SRC_NAME(msg) : "");
    record.category = categorize(error, GST_MESSAGE_SRC(msg), record.debug, context, context.missing,
                                 httpStatus(msg, record.message, record.debug));
    if (record.category == AP_ERROR_FORMAT_NO_DECODER) record.missing = validUtf8(context.missing.c_str());
    g_clear_error(&error);
    g_free(debug);
    return record;
}

}  // namespace apevents
