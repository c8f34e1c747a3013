# tovalune-bench-look: the frame of the demo track at 8.0 s at several sizes
# in both looks, compared with the 1280x720 frame (downscaled, blurred, SSIM).
add_executable(tovalune-bench-look ${CMAKE_CURRENT_LIST_DIR}/look.cpp)
tvl_target(tovalune-bench-look)
target_link_libraries(tovalune-bench-look PRIVATE tvlhost tvldrive)
