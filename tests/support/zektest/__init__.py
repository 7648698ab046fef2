"""The test harness that the black-box tests, the demo and the benchmarks
share: the local HTTPS AUR, the pacman sandbox root, running as the
unprivileged test user, and pieces of zek's reports."""
