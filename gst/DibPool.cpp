#include "gst/DibPool.h"

#include "drive/FrameTarget.h"

#include <gst/video/video.h>

#include <new>

struct _TvlDibPool {
    GstBufferPool parent;
    GstVideoInfo info;
};

G_DEFINE_TYPE(TvlDibPool, tvl_dib_pool, GST_TYPE_BUFFER_POOL)

namespace {

GQuark DibQuark()
{
    static GQuark q = g_quark_from_static_string("tovalune-dib");
    return q;
}

void FreeTarget(gpointer data) { delete static_cast<tvldrive::FrameTarget*>(data); }

gboolean SetConfig(GstBufferPool* pool, GstStructure* config)
{
    auto* self = TVL_DIB_POOL(pool);
    GstCaps* caps = nullptr;
    guint size = 0, min = 0, max = 0;
    if (!gst_buffer_pool_config_get_params(config, &caps, &size, &min, &max) || !caps) return FALSE;
    GstVideoInfo info;
    // Both are the DIB's 32-bit pixels; BGRA reads the fourth byte as alpha.
    if (!gst_video_info_from_caps(&info, caps) || (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx &&
                                                   GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA))
        return FALSE;
    // A DIB row is width * 4 bytes with no padding: the frame must be laid
    // out the same way for the pixels to be the buffer.
    if (GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) != GST_VIDEO_INFO_WIDTH(&info) * 4) return FALSE;
    self->info = info;
    gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), min, max);
    return GST_BUFFER_POOL_CLASS(tvl_dib_pool_parent_class)->set_config(pool, config);
}

GstFlowReturn AllocBuffer(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams*)
{
    auto* self = TVL_DIB_POOL(pool);
    const int width = GST_VIDEO_INFO_WIDTH(&self->info), height = GST_VIDEO_INFO_HEIGHT(&self->info);
    auto* target = new (std::nothrow) tvldrive::FrameTarget;
    if (!target || !target->Create(width, height)) {
        delete target;
        return GST_FLOW_ERROR;
    }
    const gsize size = static_cast<gsize>(width) * static_cast<gsize>(height) * 4;
    // The DIB's pixels are writable memory of ours; FrameTarget hands them
    // out const only because the player never writes them.
    void* pixels = const_cast<std::uint32_t*>(target->Pixels());
    GstMemory* memory =
        gst_memory_new_wrapped(static_cast<GstMemoryFlags>(0), pixels, size, 0, size, target, FreeTarget);
    gst_mini_object_set_qdata(GST_MINI_OBJECT(memory), DibQuark(), target, nullptr);
    *buffer = gst_buffer_new();
    gst_buffer_append_memory(*buffer, memory);
    return GST_FLOW_OK;
}

}  // namespace

static void tvl_dib_pool_class_init(TvlDibPoolClass* klass)
{
    auto* pool = GST_BUFFER_POOL_CLASS(klass);
    pool->set_config = SetConfig;
    pool->alloc_buffer = AllocBuffer;
}

static void tvl_dib_pool_init(TvlDibPool* self) { gst_video_info_init(&self->info); }

GstBufferPool* tvl_dib_pool_new(void) { return GST_BUFFER_POOL(g_object_new(TVL_TYPE_DIB_POOL, nullptr)); }

namespace tvlgst {

HDC DibBufferDc(GstBuffer* buffer, RECT* rect)
{
    if (gst_buffer_n_memory(buffer) != 1) return nullptr;
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    auto* target = static_cast<tvldrive::FrameTarget*>(gst_mini_object_get_qdata(GST_MINI_OBJECT(memory), DibQuark()));
    if (!target) return nullptr;
    *rect = *target->Rect();
    return target->Dc();
}

}  // namespace tvlgst
