#include "board/mem/mem_tree.h"

#include <cerrno>
#include <climits>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

std::map<std::string, MemNodeRef, std::less<>> tree;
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
        if (rest[0] == '.' && (rest.size() == 1 || rest[1] == '/' ||
                               (rest[1] == '.' && (rest.size() == 2 || rest[2] == '/'))))
            return false;
    }
    return true;
}

// Name by name, each directory on the way checked as the kernel checks it.
MemPlace walk(std::string_view path)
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
    std::string here;   // "" is the root
    MemNodeRef node = lookUp("/");
    for (size_t k = 0; k < names.size(); ++k) {
        if (!isDir(node))
            return {ENOTDIR, {}, nullptr};
        if (names[k] == "..") {
            here.resize(here.empty() ? 0 : here.rfind('/'));
            node = lookUp(here.empty() ? "/" : here);
            continue;
        }
        if (names[k].size() > NAME_MAX)
            return {ENAMETOOLONG, {}, nullptr};
        here.append("/").append(names[k]);
        node = lookUp(here);
        if (!node && k + 1 < names.size())
            return {ENOENT, {}, nullptr};
    }
    if (here.empty())
        here = "/";
    if (wantsDir && node && !isDir(node))
        return {ENOTDIR, {}, nullptr};
    return {0, here, node};
}

} // namespace

MemPlace memFind(const char* path)
{
    std::string_view p = path ? path : "";
    if (p.empty())
        return {ENOENT, {}, nullptr};
    if (p.size() >= PATH_MAX)
        return {ENAMETOOLONG, {}, nullptr};
    if (isClean(p)) {
        if (MemNodeRef n = lookUp(p))
            return {0, std::string(p), n};
        size_t slash = p.rfind('/');
        if (isDir(lookUp(slash == 0 ? "/" : p.substr(0, slash))) && p.size() - slash - 1 <= NAME_MAX)
            return {0, std::string(p), nullptr};
    }
    return walk(p);
}

MemNodeRef memInsert(const std::string& path, mode_t mode, dev_t rdev)
{
    auto n = std::make_shared<MemNode>();
    n->mode = mode;
    n->rdev = rdev;
    n->ino = ++lastIno;
    memTouch(*n);
    tree[path] = n;
    return n;
}

void memErase(const std::string& path)
{
    auto it = tree.find(path);
    if (it == tree.end())
        return;
    bool dir = S_ISDIR(it->second->mode);
    tree.erase(it);
    if (dir) {
        // The keys below "/a" lie from "/a/" up to "/a0", '0' following '/'.
        std::string below = path == "/" ? "/" : path + "/";
        tree.erase(tree.lower_bound(below), tree.lower_bound(below.substr(0, below.size() - 1) + char('/' + 1)));
    }
}

void memMove(const std::string& from, const std::string& to)
{
    auto entry = tree.extract(from);
    if (!entry)
        return;
    if (S_ISDIR(entry.mapped()->mode)) {
        std::string below = from + "/";
        std::vector<std::pair<std::string, MemNodeRef>> moved;
        for (auto it = tree.lower_bound(below); it != tree.end() && it->first.starts_with(below);) {
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
            it = tree.erase(it);
        }
        for (auto& [path, node] : moved)
            tree[path] = node;
    }
    entry.key() = to;
    tree.insert(std::move(entry));
}

bool memDirEmpty(const std::string& path)
{
    std::string below = path == "/" ? "/" : path + "/";
    auto it = tree.upper_bound(below);
    return it == tree.end() || !it->first.starts_with(below);
}

void memClearTree()
{
    tree.clear();
    memInsert("/", S_IFDIR | 0755);
}

void memTouch(MemNode& node) { clock_gettime(CLOCK_REALTIME, &node.changed); }
