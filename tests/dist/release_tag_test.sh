#!/bin/sh
# `make release-tag`, the release step, in a repository of its own made here
# from the project's Makefile, CMakeLists.txt and changelog: it tags the
# commit with the project's version (annotated), says so again on the same
# commit, and refuses a tree with changes, a changelog of another version
# and a version already tagged on another commit.
# Usage: release_tag_test.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v git >/dev/null || fail "git is missing"
repo=$work/repo
mkdir -p "$repo/dist"
cp "$source/Makefile" "$source/CMakeLists.txt" "$repo/"
cp "$source/dist/changelog" "$repo/dist/"
version=$(sed -n 's/^project(talkback VERSION \([0-9][0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
git() { command git -C "$repo" -c user.name=Release -c user.email=release@example.org "$@"; }
git init -q && git add -A && git commit -q -m "release $version"
release() { (cd "$repo" && GIT_COMMITTER_NAME=Release GIT_COMMITTER_EMAIL=release@example.org make -s release-tag) >"$work/out" 2>&1; }

release || { cat "$work/out"; fail "make release-tag"; }
[ "$(git rev-parse "refs/tags/$version^{commit}")" = "$(git rev-parse HEAD)" ] || fail "no tag $version on the commit"
[ "$(git cat-file -t "refs/tags/$version")" = tag ] || fail "tag $version is not annotated"
grep -q "SRCREV = \"$(git rev-parse HEAD)\"" "$work/out" || fail "it does not give the recipe's SRCREV: $(cat "$work/out")"
release || { cat "$work/out"; fail "make release-tag again on the tagged commit"; }
grep -q "already this commit's tag" "$work/out" || fail "a second run: $(cat "$work/out")"

refused() { # what
  if release; then fail "make release-tag tags $1"; fi
  grep -q '^release-tag: ' "$work/out" || fail "no reason given for $1: $(cat "$work/out")"
}
echo "# edited" >>"$repo/Makefile"
refused "a tree with changes"
git checkout -q -- Makefile
git commit -q --allow-empty -m "after the release"
refused "a second commit with a version already tagged"
sed -i "1s/($version)/(9.9.9)/" "$repo/dist/changelog" && git commit -q -am "changelog of another version"
git tag -d "$version" >/dev/null
refused "a changelog of another version"
git tag -l | grep -q . && fail "a refused run left a tag: $(git tag -l)"
echo "release tag $version: ok"
