/*
 * Goes through the signing keys in a clone's .SRCINFO, reports malformed ones and offers to import
 * those the keyring lacks; failures are printed, not returned.
 */
#include "prompts.h"

#include "answer.h"
#include "files.h"
#include "programs.h"
#include "report.h"
#include "srcinfo.h"
#include "text.h"

namespace zek {

void offer_missing_pgp_keys(const std::string& name, const std::string& clone) {
  const std::string srcinfo = join_path(clone, SRCINFO_NAME);
  if (!path_exists(srcinfo)) return;
  auto facts = read_srcinfo_facts(srcinfo);
  if (!facts || facts->pgp_keys.empty()) return;
  const bool have_gpg = gpg_found();
  for (const std::string& key : facts->pgp_keys) {
    // Comes before the gpg test, so a malformed value is reported even when gpg is absent.
    if (!is_pgp_fingerprint(key)) {
      print_err(name + ": not a PGP fingerprint: " + printable(key) + "\n");
      continue;
    }
    if (!have_gpg || keyring_has(key)) continue;
    std::string question = "Import PGP key ";
    question.append(key).append(" for ").append(name).append("? [Y/n] ");
    print_out(question);
    if (read_yes_answer() && !receive_pgp_key(key)) print_err("Could not import PGP key " + key + "\n");
  }
}

}  // namespace zek
