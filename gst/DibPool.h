// A buffer pool whose buffers are DIB sections: the visualization renders
// straight into the memory that goes downstream, with no copy.
#pragma once

// The platform first: GLib defines TRUE and FALSE only where they are missing.
#include <windows.h>

#include <gst/gst.h>

G_BEGIN_DECLS

#define TVL_TYPE_DIB_POOL (tvl_dib_pool_get_type())
G_DECLARE_FINAL_TYPE(TvlDibPool, tvl_dib_pool, TVL, DIB_POOL, GstBufferPool)

GstBufferPool* tvl_dib_pool_new(void);

G_END_DECLS

namespace tvlgst {

// The memory DC with the buffer's DIB section selected, or null when the
// buffer did not come from a DIB pool (then the caller renders elsewhere and
// copies).
HDC DibBufferDc(GstBuffer* buffer, RECT* rect);

}  // namespace tvlgst
