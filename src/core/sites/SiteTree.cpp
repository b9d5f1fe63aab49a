/*
 * Builds a two-level tree of station/sensor items for one view. Build clears the tree, sorts the
 * cache for the view, writes each item's tree levels and appends the item with AddTreeEntry. The
 * items arrive sorted, so each entry is compared only with the latest root and that root's last
 * child to decide whether to reuse a node or create one through NewNode.
 */
#include "core/sites/SiteTree.h"

#include "platform/text/Text.h"

namespace mv {

void TSiteTree::Clear() noexcept
{
    FRoots.clear();
    FNodes.clear();
    FLastNode = nullptr;
}

TSiteTreeNode& TSiteTree::NewNode(std::string caption, int icon, TSiteTreeNode* parent)
{
    TSiteTreeNode& node = FNodes.emplace_back();
    node.Caption = std::move(caption);
    node.Icon = icon;
    node.Parent = parent;
    auto& siblings = parent ? parent->Children : FRoots;
    // Row is the node's index among its siblings, taken before the node is appended.
    node.Row = siblings.size();
    siblings.push_back(&node);
    return node;
}

void TSiteTree::Build(TStationSensorCache& cache, TSiteView view, bool sensorLists)
{
    Clear();
    // The sort kind is the view index + 3; for example City (index 4) sorts by kind 7, so items
    // with equal root captions lie next to each other.
    cache.SortBy(static_cast<int>(view) + kFirstSortKind);
    for (std::size_t i = 0; i < cache.Count(); ++i) {
        TStationSensorItem& item = cache.Items(i);
        SetTreeLevels(item, view, sensorLists);
        AddTreeEntry(item);
    }
}

void TSiteTree::AddTreeEntry(const TStationSensorItem& item)
{
    // The root to reuse is the topmost ancestor of the node filled last, found by walking up the
    // Parent links.
    TSiteTreeNode* candidate = FLastNode;
    if (!candidate && !FRoots.empty()) {
        candidate = FRoots.back();
        while (!candidate->Children.empty()) candidate = candidate->Children.back();
    }
    while (candidate && candidate->Parent) candidate = candidate->Parent;

    const TTreeLevel& first = item.TreeLevels[0];
    const TTreeLevel& second = item.TreeLevels[1];
    std::string_view trimmed = text::TrimControls(first.Caption);
    // A caption that is empty once control characters are trimmed falls under kNullCaption, so all
    // such items share one root.
    std::string rootCaption = trimmed.empty() ? std::string(kNullCaption) : first.Caption;

    TSiteTreeNode* root = candidate;
    if (!root || !text::EqualsNoCase(root->Caption, rootCaption))
        root = &NewNode(std::move(rootCaption), first.Icon, nullptr);

    if (second.Icon != kNoLevel) {
        TSiteTreeNode* child = root->Children.empty() ? nullptr : root->Children.back();
        if (!child || !text::EqualsNoCase(child->Caption, second.Caption))
            child = &NewNode(second.Caption, second.Icon, root);
        child->Icon = second.Icon;
        // Data points into the cache, so the tree is usable only while the cache keeps these
        // items.
        child->Data = &item;
        FLastNode = child;
    } else {
        root->Data = &item;
        FLastNode = root;
    }
}

}  // namespace mv
