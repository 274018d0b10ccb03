// The cache files of a FASTRECOVERY index of the previous releases
// (old_layouts.h), converted to the current cache layout: the super block
// file S becomes a 13820-byte ShmSuperBlock (revision 72003), the inode
// file I of a 7.1.x index 64-byte ShmInode records, and its data file D is
// renamed to the name of data area a. The release is told by the size of
// S alone (8244: 7.1.x, 8944: 7.2 GA).
//
// Each file of the index is "<directory><identifier>.SHM<kind code>" (S 83,
// I 73, D 68, a 97), its backup that name followed by ".sav71".
//
// An index without any of these files (one of this release, whose cache
// lives in shared memory) has nothing to migrate: upgrade_index_cache
// says so and touches nothing. Otherwise it moves S (and for 7.1.x I) to
// its backup before it
// writes the new file, and removes the backups only when everything is
// written; a failure restores the files it changed from their backups and
// passes its error on:
//   region 1  S -> S.sav71, new S           undo: S again from S.sav71
//   (between) I -> I.sav71                  undo: S again
//   region 2  new I, S rewritten with the inode count
//   region 3  D -> A                        undo (2, 3): I again from
//                                           I.sav71, then S again
// The backup of S is removed before that of I. A backup of S that is there
// when a run starts was left by a run that was killed: the undo of its
// failing first move also moves A back to D and puts I back from I.sav71
// when that backup is there too.
// Renames never replace a file; files beside an index are outside input:
// no symbolic link is followed, no FIFO blocks, only regular files are read.
// New files are synced before a backup is removed.
//
// With -X, write_test_files writes test files of the old layouts instead.
#ifndef KQ5_TOOLS_QVUPD720_CACHE_MIGRATION_H_
#define KQ5_TOOLS_QVUPD720_CACHE_MIGRATION_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "tools/qvupd720/mig_context.h"
#include "common/shm_layout.h"

// Results of migrate_superblock.
inline constexpr int kRelease71 = 71;
inline constexpr int kRelease72GA = 720;

// Kind codes of the cache files.
inline constexpr int kFileSuper = 'S';
inline constexpr int kFileInodes = 'I';
inline constexpr int kFileData71 = 'D';
inline constexpr int kFileDataA = 'a';
inline constexpr char kBackupSuffix[] = ".sav71";

void upgrade_index_cache(MIG_CONTEXT* ctx);
int migrate_superblock(MIG_CONTEXT* ctx, ShmSuperBlock* sb);
void convert_superblock_71(MIG_CONTEXT* ctx, ShmSuperBlock* sb, int in, int out,
                           const char* in_name);
void convert_superblock_72ga(MIG_CONTEXT* ctx, ShmSuperBlock* sb, int in, int out,
                             const char* in_name);
void migrate_inodes(MIG_CONTEXT* ctx, ShmSuperBlock* sb);
std::string cache_file_path(MIG_CONTEXT* ctx, int kind_code);
void move_cache_file(MIG_CONTEXT* ctx, const char* from, const char* to);
void append_errno_text(MIG_CONTEXT* ctx, int error_number);
void write_test_files(MIG_CONTEXT* ctx);

#endif  // KQ5_TOOLS_QVUPD720_CACHE_MIGRATION_H_
