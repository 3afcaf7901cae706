#!/usr/bin/env bash
# Fails when the engine library references any heap or C-library allocation routine.
set -euo pipefail
lib=$1
undefined=$(nm -u --format=posix "$lib" | awk '{print $1}' | sort -u)
banned='^(malloc|calloc|realloc|free|reallocarray|aligned_alloc|posix_memalign|memalign|valloc|pvalloc|strdup|strndup|wcsdup|asprintf|vasprintf|mmap|mmap64|sbrk|brk|_Znwm|_Znam|_ZnwmRKSt9nothrow_t|_ZnamRKSt9nothrow_t|_ZnwmSt11align_val_t|_ZnamSt11align_val_t|_ZdlPv|_ZdaPv|_ZdlPvm|_ZdaPvm|_ZdlPvSt11align_val_t|_ZdaPvSt11align_val_t|__cxa_allocate_exception|lzma_alloc)$'
bad=$(printf '%s\n' "$undefined" | grep -E "$banned" || true)
if [ -n "$bad" ]; then
  echo "heap routines referenced by $lib:"
  echo "$bad"
  exit 1
fi
count=$(printf '%s\n' "$undefined" | grep -c . || true)
echo "no heap routine among the $count undefined symbols of $(basename "$lib")"
