# tovalune-bench-frame: whole frames of the stage per preset; --summary prints
# the table of quiet, busy and saturated frames beside the walking-scan pools.
add_executable(tovalune-bench-frame ${CMAKE_CURRENT_LIST_DIR}/frame.cpp)
tvl_target(tovalune-bench-frame)
target_link_libraries(tovalune-bench-frame PRIVATE tvlhost benchmark::benchmark)
