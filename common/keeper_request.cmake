# Keeper requests talk through the named objects.
target_link_libraries(kq5common PUBLIC kq5named)
