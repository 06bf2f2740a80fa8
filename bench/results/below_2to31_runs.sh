#!/bin/sh
# below_2to31_runs.sh <bin-dir> <list>: the runs of below_2to31_checksums.txt and the md5 of every file they write
export OMP_NUM_THREADS=2; bin=$1; out=$2; : > $out
run() {
  w=$(mktemp -d /tmp/below.XXXX)
  (cd $w && "$bin/$@" > stdout 2> stderr; echo "status $?" >> stdout)
  echo "== $*" >> $out
  (cd $w && find . -type f ! -name stderr | LC_ALL=C sort | xargs md5sum) >> $out
  rm -rf $w
}
run rfonce
run rfonce D 2 L 100 R 0.8 seed 3
run rfonce D 4 L 12 R 4.1
run rfonce D 2 L 8192 R 0.8
run rfonce D 3 L 300 R 2.16
run rfonce D 4 L 72 R 4.1
run rfonce D 2 L 4700 R 0.3 seed 2
run rfmean D 3 L 30 R 2.16 runs 4
run rfmean D 2 L 4800 R 1.0 runs 2
run rfmean D 4 L 70 R 4.1 runs 2
run rfsweep D 2 L 64 runs 2
