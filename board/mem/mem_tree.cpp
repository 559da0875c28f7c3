/*
 * Holds the in-process file tree as one sorted map from clean absolute path to shared node. A
 * lookup first tries the path as a key and falls back to a walk name by name, which resolves the
 * dots and picks the error code. Inserting, erasing and moving work on the keys alone and expect
 * clean paths. The map and the inode counter are shared state with no lock of their own. The root
 * node is made at the first lookup, and again after the map has been emptied.
 */
#include "board/mem/mem_tree.h"

#include <cerrno>
#include <climits>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// std::less<> lets find take a string_view without building a string, and the order keeps
// everything below a directory in one unbroken range.
std::map<std::string, MemNodeRef, std::less<>> tree;
// Not reset with the tree, so a rebuilt tree does not reuse earlier numbers.
ino_t lastIno = 0;

MemNodeRef lookUp(std::string_view path)
{
    if (tree.empty())
        memClearTree();
    auto it = tree.find(path);
    return it == tree.end() ? nullptr : it->second;
}

bool isDir(const MemNodeRef& n) { return n && S_ISDIR(n->mode); }

// Absolute, no empty, "." or ".." name, no slash at the end: the form of
// the tree's keys, which most paths the system names already have.
bool isClean(std::string_view p)
{
    if (p.empty() || p[0] != '/')
        return false;
    if (p.size() == 1)
        return true;
    if (p.back() == '/')
        return false;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        std::string_view rest = p.substr(i + 1);
        if (rest.empty() || rest[0] == '/')
            return false;
        // Only whole names count: "/a/../b" is refused here, while "/.profile" and "/..a" stay
        // clean.
        if (rest[0] == '.' &&
            (rest.size() == 1 || rest[1] == '/' || (rest[1] == '.' && (rest.size() == 2 || rest[2] == '/'))))
            return false;
    }
    return true;
}

// Name by name, each directory on the way checked as the kernel checks it.
void walk(std::string_view path, MemPlace* place)
{
    std::vector<std::string_view> names;
    for (size_t i = 0; i < path.size();) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view name = path.substr(i, j - i);
        if (!name.empty() && name != ".")
            names.push_back(name);
        i = j + 1;
    }
    // "/etc/app_env.data/" and "/etc/app_env.data/." name a directory.
    bool wantsDir = path.back() == '/' || path.ends_with("/.") || path == ".";
    // Built in the caller's MemPlace, because place->path ends up as a view of it.
    std::string& here = place->walked;   // "" is the root
    here.clear();
    MemNodeRef node = lookUp("/");
    for (size_t k = 0; k < names.size(); ++k) {
        // Tested before ".." as well, so "/file/.." fails with ENOTDIR instead of stepping back.
        if (!isDir(node)) {
            place->error = ENOTDIR;
            return;
        }
        if (names[k] == "..") {
            // "/etc/x" becomes "/etc", "/etc" becomes "", and the root stays the root.
            here.resize(here.empty() ? 0 : here.rfind('/'));
            node = lookUp(here.empty() ? "/" : here);
            continue;
        }
        if (names[k].size() > NAME_MAX) {
            place->error = ENAMETOOLONG;
            return;
        }
        here.append("/").append(names[k]);
        node = lookUp(here);
        // Only a missing last name passes: path is then set with a null node, which tells the
        // caller where a new node would go.
        if (!node && k + 1 < names.size()) {
            place->error = ENOENT;
            return;
        }
    }
    if (here.empty())
        here = "/";
    if (wantsDir && node && !isDir(node)) {
        place->error = ENOTDIR;
        return;
    }
    place->path = here;
    place->node = node;
}

}   // namespace

void memFind(const char* path, MemPlace* place)
{
    std::string_view p = path ? path : "";
    place->error = 0;
    place->path = {};
    place->node.reset();
    if (p.empty()) {
        place->error = ENOENT;
        return;
    }
    if (p.size() >= PATH_MAX) {
        place->error = ENAMETOOLONG;
        return;
    }
    if (isClean(p)) {
        if (tree.empty())
            memClearTree();
        if (auto it = tree.find(p); it != tree.end()) {
            place->path = it->first;
            place->node = it->second;
            return;
        }
        size_t slash = p.rfind('/');
        // A clean path with nothing there needs no walk if its parent is a directory: "/etc/new"
        // checks "/etc" and a name of 3 characters. Otherwise the walk finds the right error.
        if (isDir(lookUp(slash == 0 ? "/" : p.substr(0, slash))) && p.size() - slash - 1 <= NAME_MAX) {
            place->path = p;
            return;
        }
    }
    walk(p, place);
}

MemNodeRef memInsert(std::string_view path, mode_t mode, dev_t rdev)
{
    auto n = std::make_shared<MemNode>();
    n->mode = mode;
    n->rdev = rdev;
    n->ino = ++lastIno;
    memTouch(*n);
    tree[std::string(path)] = n;
    return n;
}

void memErase(std::string_view path)
{
    auto it = tree.find(path);
    if (it == tree.end())
        return;
    if (!S_ISDIR(it->second->mode)) {
        tree.erase(it);
        return;
    }
    // The keys below "/a" lie from "/a/" up to "/a0", '0' following '/';
    // made before the erase, which may end the key `path` lies in.
    std::string below = path == "/" ? "/" : std::string(path) + "/";
    tree.erase(it);
    // For "/a" this spares "/a-b" and "/ab", which sort outside the range; for "/" the range ends
    // at "0" and takes every key.
    tree.erase(tree.lower_bound(below), tree.lower_bound(below.substr(0, below.size() - 1) + char('/' + 1)));
}

void memMove(std::string_view from, std::string_view to)
{
    auto source = tree.find(from);
    if (source == tree.end())
        return;
    MemNodeRef node = source->second;
    if (!S_ISDIR(node->mode)) {
        // A file taking the name of another: the name's entry now holds it.
        if (auto target = tree.find(to); target != tree.end()) {
            target->second = node;
        } else {
            tree.emplace(std::string(to), node);
        }
        tree.erase(tree.find(from));
        return;
    }
    // Owned: either may lie in a key that the move ends.
    std::string fromPath(from);
    std::string toPath(to);
    std::string below = fromPath + "/";
    // The children leave the map before the target is cleared and return after it, so the clearing
    // cannot drop them. Moving "/a" to "/b" turns "/a/c" into "/b" plus "/c".
    std::vector<std::pair<std::string, MemNodeRef>> moved;
    for (auto b = tree.lower_bound(below); b != tree.end() && b->first.starts_with(below);) {
        moved.emplace_back(toPath + b->first.substr(fromPath.size()), b->second);
        b = tree.erase(b);
    }
    memErase(toPath);
    tree.erase(fromPath);
    tree[toPath] = node;
    for (auto& [path, child] : moved)
        tree[path] = child;
}

bool memDirEmpty(std::string_view path)
{
    std::string below = path == "/" ? "/" : std::string(path) + "/";
    // upper_bound steps over the root's own key "/", which would otherwise count as its content.
    auto it = tree.upper_bound(below);
    return it == tree.end() || !it->first.starts_with(below);
}

void memClearTree()
{
    tree.clear();
    memInsert("/", S_IFDIR | 0755);
}

void memTouch(MemNode& node) { clock_gettime(CLOCK_REALTIME, &node.changed); }

void memStatOf(const MemNode& n, struct stat* st)
{
    *st = {};
    st->st_dev = makedev(0, 42);
    st->st_ino = n.ino;
    st->st_mode = n.mode;
    st->st_nlink = S_ISDIR(n.mode) ? 2 : 1;
    static const uid_t owner = ::geteuid();
    static const gid_t group = ::getegid();
    st->st_uid = owner;
    st->st_gid = group;
    st->st_rdev = n.rdev;
    st->st_size = static_cast<off_t>(n.bytes.size());
    st->st_blksize = 4096;
    // Rounded up to 512-byte units: 513 bytes give 2, an empty file 0.
    st->st_blocks = static_cast<blkcnt_t>((n.bytes.size() + 511) / 512);
    st->st_atim = st->st_mtim = st->st_ctim = n.changed;
}
