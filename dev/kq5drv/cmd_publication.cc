// publication MARKER [hold SECONDS | whole | changing]: the publication
// record of an index's pair ("state N generation G", or "none"), or, for a
// test, a writer that holds the gate and the pair for SECONDS (as a change
// stuck half way would) and then ends whole, or a change ended at once,
// whole or left changing.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/cache_publication.h"
#include "dev/kq5drv/command.h"

namespace {

int CmdPublication(const kq5drv::Args& args) {
  if (args.empty() || args.size() > 3) return kq5drv::Usage("publication");
  const char* marker = args[0].c_str();
  if (args.size() == 1) {
    PublicationReader reader;
    PublicationEntry e = reader.Enter(marker, publicationWaitMs());
    if (e == PublicationEntry::kNoRecord) {
      std::printf("none\n");
      return 0;
    }
    if (e == PublicationEntry::kTimedOut || e == PublicationEntry::kFailed) {
      std::printf("%s\n", e == PublicationEntry::kTimedOut ? "timed out" : "unreadable");
      return 1;
    }
    std::printf("state %u generation %llu\n", reader.record().state,
                static_cast<unsigned long long>(reader.record().generation));
    return 0;
  }
  if (args[1] == "whole" || args[1] == "changing") {
    int rc = publishChange(marker, args[1] == "whole");
    if (rc != 0) std::printf("errno %d\n", rc);
    return rc == 0 ? 0 : 1;
  }
  uint32_t seconds = 0;
  if (args.size() != 3 || args[1] != "hold" || !kq5drv::ParseU32(args[2], &seconds))
    return kq5drv::Usage("publication");
  PublicationWriter writer;
  int rc = writer.Begin(marker);
  if (rc != 0) {
    std::printf("errno %d\n", rc);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  ::sleep(seconds);
  return writer.End(true) == 0 ? 0 : 1;
}

}  // namespace

KQ5DRV_COMMAND("publication", "MARKER [hold SECONDS | whole | changing]", CmdPublication);
