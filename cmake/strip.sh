#!/bin/sh
# The package's strip, as Debian's dh_strip does it: the compiler's .comment and .note go too.
exec strip --remove-section=.comment --remove-section=.note "$@"
