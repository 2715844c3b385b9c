// A tiny shared object that the bundle tests load as a bundle's executable.
extern "C" int BundlePluginAnswer()
{
    return 42;
}
