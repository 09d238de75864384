/* "apoutprobe": a test-only sink whose properties cover the kinds a host may name by mistake.
 *
 *   locked    gboolean, read-write, construct-only   (must be refused after construction)
 *   finished  gboolean, read-only
 *   quiet     gboolean, read-write, set at construction too (G_PARAM_CONSTRUCT): a normal property
 *   armed     gboolean, write-only (read it with ap_out_probe_armed)
 *   count     gint;  scale  gdouble;  label  string   (non-boolean, read-write)
 *   mode      GstState (an enum);  seek-flags  GstSeekFlags (flags)   (read-write)
 *
 * Call ap_out_probe_register() after gst_init(). */
#ifndef APCORE_TESTS_OUTPUT_PROBE_H
#define APCORE_TESTS_OUTPUT_PROBE_H

#include <gst/gst.h>

#ifdef __cplusplus
extern "C" {
#endif

void ap_out_probe_register(void);
GstElement *ap_out_probe_last(void);         /* newest instance, new ref, or NULL once gone */
gboolean ap_out_probe_armed(GstElement *probe); /* the write-only "armed" property */

#ifdef __cplusplus
}
#endif

#endif
