#pragma once
// A contributor of menus to the menu bar, linked to its parent contributor. Rebuild requests
// travel up the chain to the application.
class ZorbineMenuAdder
{
public:
    explicit ZorbineMenuAdder(ZorbineMenuAdder* parent = nullptr) : fParentAdder(parent) {}
    virtual ~ZorbineMenuAdder() = default;

    virtual void RebuildMenuBar()
    {
        if (fParentAdder != nullptr)
            fParentAdder->RebuildMenuBar();
    }
    virtual void RebuildMenuItems()
    {
        if (fParentAdder != nullptr)
            fParentAdder->RebuildMenuItems();
    }

    ZorbineMenuAdder* GetParentAdder() const { return fParentAdder; }

private:
    ZorbineMenuAdder* fParentAdder;
};
