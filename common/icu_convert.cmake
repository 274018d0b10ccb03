# The code-page conversion goes through Debian's ICU (converters and the
# Thai word-break iterator are in its common library), which
# icu_convert.cc opens on the first conversion: the programs take ICU's
# headers only, and its tests, which call ICU themselves, the library.
find_package(ICU REQUIRED COMPONENTS uc)
target_include_directories(kq5common PUBLIC ${ICU_INCLUDE_DIRS})
target_link_libraries(kq5common PUBLIC ${CMAKE_DL_LIBS})
vkt_test_links(common_icu_convert ICU::uc)
