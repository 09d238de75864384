/* The "apoutprobe" test sink (see probe.h). */
#include "output/probe.h"

#include <gst/base/gstbasesink.h>

/* Instance data behind a test sink that drops its input and exists for its properties. The class
   setup declares the properties, the two accessors copy values between GValues and these fields,
   and a file-wide weak reference leads tests back to the newest instance. The parent struct must
   stay first, because GObject casts the same pointer between the two types. The "finished"
   property has no field here, since its getter answers with a constant. */
typedef struct {
    GstBaseSink parent;
    gboolean locked;
    gboolean quiet;
    gboolean armed;
    gint count;
    gdouble scale;
    gchar *label;
    GstState mode;
    GstSeekFlags seekFlags;
} ApOutProbe;

typedef struct {
    GstBaseSinkClass parent_class;
} ApOutProbeClass;

GType ap_out_probe_get_type(void);
G_DEFINE_TYPE(ApOutProbe, ap_out_probe, GST_TYPE_BASE_SINK)
#define AP_OUT_PROBE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ap_out_probe_get_type(), ApOutProbe))

enum { PROP_0, PROP_LOCKED, PROP_FINISHED, PROP_QUIET, PROP_ARMED, PROP_COUNT, PROP_SCALE, PROP_LABEL,
       /* The ids start after PROP_0 because GObject reserves id 0 and refuses to install a
          property under it. */
       PROP_MODE, PROP_SEEK_FLAGS };

/* Weak, so that remembering a probe doesn't keep it alive after the pipeline lets go of it. Being
   static it starts zeroed, which GWeakRef accepts as empty. */
static GWeakRef last_probe;

/* GstBaseSink builds its pad from the class template named "sink", so the name is fixed. ANY caps
   let the probe stand in for an audio or a video output alike. */
static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void probe_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    ApOutProbe *self = AP_OUT_PROBE(object);
    switch (id) {
    /* Reached only during construction: GObject itself rejects later writes to a construct-only
       property. */
    case PROP_LOCKED: self->locked = g_value_get_boolean(value); break;
    case PROP_QUIET: self->quiet = g_value_get_boolean(value); break;
    case PROP_ARMED: self->armed = g_value_get_boolean(value); break;
    case PROP_COUNT: self->count = g_value_get_int(value); break;
    case PROP_SCALE: self->scale = g_value_get_double(value); break;
    case PROP_LABEL:
        /* The old string goes first because the field owns its copy; a NULL value simply leaves
           the label NULL. */
        g_free(self->label);
        self->label = g_value_dup_string(value);
        break;
    case PROP_MODE: self->mode = (GstState)g_value_get_enum(value); break;
    case PROP_SEEK_FLAGS: self->seekFlags = (GstSeekFlags)g_value_get_flags(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

/* PROP_ARMED has no case, as GObject refuses to read a write-only property before it gets here. */
static void probe_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    ApOutProbe *self = AP_OUT_PROBE(object);
    switch (id) {
    case PROP_LOCKED: g_value_set_boolean(value, self->locked); break;
    case PROP_FINISHED: g_value_set_boolean(value, FALSE); break;
    case PROP_QUIET: g_value_set_boolean(value, self->quiet); break;
    case PROP_COUNT: g_value_set_int(value, self->count); break;
    case PROP_SCALE: g_value_set_double(value, self->scale); break;
    case PROP_LABEL: g_value_set_string(value, self->label); break;
    case PROP_MODE: g_value_set_enum(value, self->mode); break;
    case PROP_SEEK_FLAGS: g_value_set_flags(value, self->seekFlags); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

static void probe_finalize(GObject *object) {
    g_free(AP_OUT_PROBE(object)->label);
    G_OBJECT_CLASS(ap_out_probe_parent_class)->finalize(object);
}

/* The base class keeps ownership of the buffer, so there is nothing to unref. Waiting for the
   clock under "sync" also happens in the base class, before this call. */
static GstFlowReturn probe_render(GstBaseSink *sink, GstBuffer *buffer) {
    (void)sink;
    (void)buffer;
    return GST_FLOW_OK;
}

static void ap_out_probe_class_init(ApOutProbeClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    object_class->set_property = probe_set_property;
    object_class->get_property = probe_get_property;
    object_class->finalize = probe_finalize;
    GST_BASE_SINK_CLASS(klass)->render = probe_render;
    g_object_class_install_property(
        object_class, PROP_LOCKED,
        g_param_spec_boolean("locked", "Locked", "Construct-only flag", FALSE,
                             G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_FINISHED,
        g_param_spec_boolean("finished", "Finished", "Read-only flag", FALSE,
                             G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_QUIET,
        g_param_spec_boolean("quiet", "Quiet", "Ordinary flag, also set at construction", FALSE,
                             G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_ARMED,
        g_param_spec_boolean("armed", "Armed", "Write-only flag", FALSE,
                             G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS));
    /* GObject doesn't apply this default to the instance, as the property isn't a construct one;
       ap_out_probe_init must repeat the 7. The same holds for the properties below. */
    g_object_class_install_property(
        object_class, PROP_COUNT,
        g_param_spec_int("count", "Count", "An integer", G_MININT, G_MAXINT, 7,
                         G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_SCALE,
        g_param_spec_double("scale", "Scale", "A double", -G_MAXDOUBLE, G_MAXDOUBLE, 1.5,
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_LABEL,
        g_param_spec_string("label", "Label", "A string", "none",
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_MODE,
        g_param_spec_enum("mode", "Mode", "An enum", GST_TYPE_STATE, GST_STATE_NULL,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_SEEK_FLAGS,
        g_param_spec_flags("seek-flags", "Seek flags", "Flags", GST_TYPE_SEEK_FLAGS,
                           GST_SEEK_FLAG_NONE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_set_static_metadata(element_class, "Output probe", "Sink",
                                          "Test sink with assorted properties", "apcore tests");
}

static void ap_out_probe_init(ApOutProbe *self) {
    /* Runs before construct properties are applied, which then set locked and quiet; armed relies
       on the zeroed instance. Tests compare against these values: after a refused write of 1 to
       "count", they expect to read 7 still. */
    self->count = 7;
    self->scale = 1.5;
    self->label = g_strdup("none");
    self->mode = GST_STATE_NULL;
    self->seekFlags = GST_SEEK_FLAG_NONE;
    /* A newer probe replaces an older one here. If A is made, then B, and B goes away, the lookup
       gives NULL even while A lives. */
    g_weak_ref_set(&last_probe, self);
}

/* Rank NONE keeps automatic element selection from picking the probe, so it must be asked for by
   name. A failure aborts the process through g_error. */
void ap_out_probe_register(void) {
    if (!gst_element_register(NULL, "apoutprobe", GST_RANK_NONE, ap_out_probe_get_type()))
        g_error("ap_out_probe_register: registration failed (gst_init not called?)");
}

/* The caller owns the returned reference and must unref it; the tests hand it to ElementRef. */
GstElement *ap_out_probe_last(void) { return (GstElement *)g_weak_ref_get(&last_probe); }

gboolean ap_out_probe_armed(GstElement *probe) { return AP_OUT_PROBE(probe)->armed; }
