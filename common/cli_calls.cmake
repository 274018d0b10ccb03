# The call-level helpers and the statements reach the database through
# the layer in platform/kq5.
target_link_libraries(kq5common PUBLIC kq5cli)
