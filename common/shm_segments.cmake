# The segment operations' tests run the keeper core on a thread, so that
# the segments they announce are held as in a real run.
vkt_test_links(common_shm_segments_ kq5keeper)
