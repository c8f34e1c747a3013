# tovalune-bench-alpha: the demo track at 1920x1080 with the sky and with a
# transparent background, the latter laid over the sky and compared.
add_executable(tovalune-bench-alpha ${CMAKE_CURRENT_LIST_DIR}/alpha.cpp)
tvl_target(tovalune-bench-alpha)
target_link_libraries(tovalune-bench-alpha PRIVATE tvlhost tvldrive)
