// tovalunevis: the visualization as a GStreamer audio visualizer, for
// playbin's vis-plugin and any pipeline that turns audio into video.
#pragma once

// The platform first: GLib defines TRUE and FALSE only where they are missing.
#include <windows.h>

#include <gst/pbutils/gstaudiovisualizer.h>

G_BEGIN_DECLS

#define GST_TYPE_TOVALUNE_VIS (gst_tovalune_vis_get_type())
G_DECLARE_FINAL_TYPE(GstTovaluneVis, gst_tovalune_vis, GST, TOVALUNE_VIS, GstAudioVisualizer)

G_END_DECLS
