/* The floor for zek -S: libgit2 alone cloning one URL into a fresh temporary
 * folder, which is then deleted. */
#define _GNU_SOURCE
#include <git2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  char dir[] = "/tmp/zek-bench-bare-XXXXXX";
  if (mkdtemp(dir) == NULL) return 1;
  char target[sizeof dir + 8];
  snprintf(target, sizeof target, "%s/clone", dir);
  git_libgit2_init();
  /* As zek does: mbedTLS builds of libgit2 ignore the environment. */
  const char *bundle = getenv("SSL_CERT_FILE");
  if (bundle != NULL) git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, bundle, NULL);
  git_repository *repo = NULL;
  int code = git_clone(&repo, argv[1], target, NULL);
  git_repository_free(repo);
  char command[sizeof dir + 16];
  snprintf(command, sizeof command, "rm -rf '%s'", dir);
  if (system(command) != 0) return 1;
  return code < 0 ? 1 : 0;
}
