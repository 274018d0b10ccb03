// What the options of vktdrv's commands mean, shown by "vktdrv help
// COMMAND". Option groups that several commands share are written once.
#include "dev/vktdrv/command.h"

// The name has to be spelled as in the command's registration, since it is what the user types
// after "help". The text must be a single macro argument: adjacent string literals are joined by
// the compiler, whereas a comma between them would start another argument.
#define VKTDRV_HELP(name, text) DEVDRV_HELP(name, text)

namespace {

// The default is pasted between two literals, so it must itself be a string literal:
// KIND_OPTION("8") ends in "(default 8)". The range 1-36 is written out here and has to follow the
// number of kinds the commands accept.
#define KIND_OPTION(dflt) "  --kind K              the code-page kind of the term or condition, 1-36 (default " dflt ")\n"

// Shared by build, build-items, patterns and add, so an edit shows in the help of all four. Each
// line but the last needs its trailing backslash, and each literal needs its own newline, because
// joining the literals adds none. Descriptions start after 24 characters; an option too long for
// that, such as --field, is followed by two spaces instead.
#define BUILD_OPTIONS                                                                              \
  "  --index-type N        IndexParm.index_type: 1 n-grams, 2 n-grams and words\n"                  \
  "  --word-rule N         IndexParm.word_rule: the word breaker of the kind\n"                     \
  "  --disable N           IndexParm.disable: bits of the text classes left out of the index\n"     \
  "  --x-ngram-length N    IndexParm.x_ngram_length: n of the X-index over the words (1-3)\n"       \
  "  --block-threshold N   IndexParm.block_threshold (MB): parts above it in block format\n"        \
  "  --purpose N           IndexParm.index_purpose: 1 text, 2 items, 3 both\n"                      \
  "  --doc-type N          the document type passed with each document\n"                           \
  "  --pool BYTES          SysParm.poolsize: the pattern buffer\n"                                  \
  "  --pool-delta BYTES    SysParm.poolsizedelta: its growth step\n"                                \
  "  --display D|N         SysParm.displaylog: D prints the display log\n"                          \
  "  --wrkdir DIR          the work directory (default DIR)\n"                                      \
  "  --op N|A              the operation: N a new index (replacing one), A an addition\n"           \
  "  --mode B|O            an addition in batch (B) or online (O) mode\n"                           \
  "  --term G|C            how the session ends: G commit, C cancel (default G)\n"                              \
  "  --stop FILE           a stop-word list file (one word a line; repeatable)\n"                   \
  "  --stop-table          an addition uses the stop-word lists stored with the index\n"           \
  "  --field DOC:NUMBER:START:END  a field of document DOC: byte offsets, END exclusive\n"         \
  "  --quiet               prints only the failures\n"

// Describes the options that ConditionArgs::Take recognises, and the default type matches the
// initial value of ConditionArgs::type. A new condition option needs a branch in Take and a line
// here, which then reaches cnet-expand, convert, postfix and search together.
#define CONDITION_OPTIONS                                                                          \
  "  --type 1-6            the condition type (default 2, a query string)\n"                        \
  "  --op L[:N]            type 1: the operator between the words (A, O, ...) and its distance\n"   \
  "  --word TEXT[,OPT=V..] type 3/5: a word with its options (precision=, weight=, ...)\n"          \
  "  --item ITEM           type 4/5: an item condition (N5=[1,2), C3=abc)\n"                        \
  "  --order ORDER         types 3-5: the order string over the words and items ('1 * 2')\n"

// Kept apart from the condition options because cnet-refer shows this group alone, while
// cnet-expand shows it after the condition group.
#define LOOKUP_OPTIONS                                                                             \
  "  --kinds K[,N]         the relation kinds to follow (bits), N: the numbered relation\n"         \
  "  --depth N             how many relation steps (default 1)\n"                                   \
  "  --max N               the most words returned (default 64)\n"                                  \
  "  --min S               the least strength of a word returned\n"

// Used by the four fileset commands, part-lookup and file-name. It ends in a newline, so it can
// stand alone, before other lines or after them.
#define SELECTOR_OPTION "  -s SELECTOR           the part's file selector, 0 or 1 (default 0)\n"

// This entry consists of the shared line alone. The default is given at each use because it
// differs between commands: 8 here, 34 for search.
VKTDRV_HELP("aimai", KIND_OPTION("8"));
VKTDRV_HELP("build", BUILD_OPTIONS);
VKTDRV_HELP("build-items", BUILD_OPTIONS);
VKTDRV_HELP("patterns", BUILD_OPTIONS);
VKTDRV_HELP("add", BUILD_OPTIONS);
// These options supply the parts of a status by hand, so that a message can be shown with chosen
// file names and a line number.
VKTDRV_HELP("cnet-msg",
            "  -1 NAME1              the first file name of the status\n"
            "  -2 NAME2              the second file name\n"
            "  -l LINE               the definition-file line of the status\n");
VKTDRV_HELP("cnet-lock", "  -o FLAGS              CnetOptions.flags of the lock call\n");
VKTDRV_HELP("cnet-regist",
            "  -r                    replaces an existing dictionary\n"
            "  -q                    prints nothing but failures\n");
VKTDRV_HELP("cnet-verify", "  -q                    prints nothing but failures\n");
VKTDRV_HELP("cnet-refer", LOOKUP_OPTIONS);
VKTDRV_HELP("cnet-dump", "  -r                    replaces an existing OUT\n");
// The argument need not be a number: this one reads "(default the dictionary's)". The three groups
// appear in the order written, first the kind, then the condition, then the lookup options.
VKTDRV_HELP("cnet-expand", KIND_OPTION("the dictionary's") CONDITION_OPTIONS LOOKUP_OPTIONS);
VKTDRV_HELP("units",
            "  -c                    control characters count as blanks\n"
            "  -a                    the alternative unit form of the kind\n");
VKTDRV_HELP("back", "  -f                    the flag of the back conversion (full-width forms)\n");
// Private lines and shared groups may be mixed freely, since each piece expands to complete lines.
// A literal left without its final newline would run into the group after it.
VKTDRV_HELP("convert",
            "  --mix                 converts to a words-and-items condition (type 5)\n"
            KIND_OPTION("8")
            "  --twice               converts through the same handle twice\n" CONDITION_OPTIONS);
VKTDRV_HELP("fileset-copy", SELECTOR_OPTION);
VKTDRV_HELP("fileset-move", SELECTOR_OPTION);
VKTDRV_HELP("fileset-check", SELECTOR_OPTION);
VKTDRV_HELP("fileset-compare", SELECTOR_OPTION);
// The private literal and the shared one sit side by side without a comma and form one text of two
// lines.
VKTDRV_HELP("part-lookup",
            "  -n                    the key is a number (numeric item key)\n" SELECTOR_OPTION);
// Each option names the ApiStatus field it sets, so the wording has to follow when a field of that
// structure is renamed.
VKTDRV_HELP("msg",
            "  -e errno              ApiStatus.system_errno\n"
            "  -1 name1              ApiStatus.errfname1\n"
            "  -2 name2              ApiStatus.errfname2\n"
            "  -d detail             ApiStatus.detail\n"
            "  -r rs                 ApiStatus.retrieve_status\n");
VKTDRV_HELP("stream-write", "  --plain               one plain file, not a piece directory\n");
VKTDRV_HELP("hitinfo", "  --startpos N          the position the text starts at (default 0)\n");
VKTDRV_HELP("keys", "  --item                the Item sub-index\n");
VKTDRV_HELP("delete-docs",
            "  --term G|C|X          how VKTdeleteDocFinish ends: C cancels, G and X commit (default G)\n"
            "  --wrkdir DIR          the work directory (default DIR)\n");
VKTDRV_HELP("merge",
            "  --term G|C            G commit, C cancel\n"
            "  --wrkdir DIR          the work directory (default DIR)\n"
            "  --display D|N         SysParm.displaylog: D prints the display log\n"
            "  --nocancel Y|N        SysParm.nocancel\n");
// The shared selector line comes first here, followed by the options that only this command has.
VKTDRV_HELP("file-name",
            SELECTOR_OPTION
            "  -l LETTERS            the four part letters (default KPLQ, MRNS for Item)\n"
            "  -2 DIR2               a second directory searched for the file\n"
            "  -c YN                 the choice between the directories\n");
// Places its own --rank line between two shared groups; the order of the pieces is the order on
// the screen.
VKTDRV_HELP("postfix",
            KIND_OPTION("8")
            "  --rank S|F|0          the ranking of the plan\n" CONDITION_OPTIONS);
// The longest private list, closed by the shared condition group. --rank here takes
// COUNT:OPTIONS[:HOWTO], unlike the single letter of postfix, so the two lines cannot be shared.
VKTDRV_HELP("search",
            KIND_OPTION("34")
            "  --res mem|file1|file4|count  where the result goes (default mem)\n"
            "  --dataform 1|2        1 every occurrence, 2 one entry per document\n"
            "  --mem BYTES           the result's memory before it overflows into a file\n"
            "  --out DIR             the directory of the result or overflow file\n"
            "  --file NAME           the result file's name\n"
            "  --discon N            SearchCond.discon_count\n"
            "  --keep N              searches N times through one kept search handle\n"
            "  --read-cache BYTES    the kept handle's read cache budget (from the second search)\n"
            "  --page OFF:N          reads N occurrences from OFF\n"
            "  --look DOCOFF         looks up the document at DOCOFF\n"
            "  --rank COUNT:OPTIONS[:HOWTO]  ranks the COUNT best (options 0x20 idf, 0x10 tf, 0x01 weights)\n"
            "  --scope-query Q       limits the search to the documents of query Q\n"
            "  --frq FILE            writes a frequency file\n"
            "  --timing ROUNDS:ROWS  times ROUNDS whole searches, each reading its first ROWS rows\n"
            CONDITION_OPTIONS);
// CmdStopList stores this number in CreateParm.word_rule before loading the lists; without the
// option it stays 0.
VKTDRV_HELP("stopwords-list", "  --word-rule N         the word breaker of the kind\n");
// These are the three options CmdVerify parses, and it answers anything else after DIR NAME with
// the usage text. The file written by --report is the one the verify-report command prints as
// numbers.
VKTDRV_HELP("verify",
            "  --sub full|item       the sub-index (default full)\n"
            "  --report FILE         writes the report of live documents\n"
            "  --display             prints the verification's display log\n");
// Worded like the verify line but kept separately, as CmdInfo has its own parsing and accepts the
// option only directly after DIR NAME.
VKTDRV_HELP("info", "  --sub full|item       the sub-index (default full)\n");

}  // namespace
