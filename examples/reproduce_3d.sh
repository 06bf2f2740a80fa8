#!/bin/sh
# The three-dimensional case of reproduce.sh, in WORKDIR (default reproduce_3d):
#
#   examples/reproduce_3d.sh [WORKDIR]
exec sh "$(dirname "$0")/reproduce.sh" 3 "${1:-reproduce_3d}"
