# The code-page conversion goes through Debian's ICU (converters and the
# Thai word-break iterator are in its common library).
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(kq5common PUBLIC ICU::uc)
