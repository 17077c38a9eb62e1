/*
 * Keeps a table of the plug-in files found on the component path and loads and unloads them on
 * demand. Init opens the pdl framework, creates the table and walks the path; file_callback files
 * each plug-in by the type and name in its file name, without opening it. Opening an item loads
 * the file, finds and checks its component record and appends it to the framework's list. Retain
 * and release count the users of a loaded file, and the last release closes it. Finalize drops the
 * items, which closes files still open, and only then closes the pdl framework. The table and its
 * flag are shared without locks.
 */
#include "mca/base/mca_base_component_repository.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "class/duva_hash_table.h"
#include "mca/base/base.h"
#include "mca/pdl/base/base.h"
#include "util/argv.h"
#include "util/basename.h"
#include "util/output.h"
#include "util/cxx_guard.h"
#include "util/show_help.h"

namespace
{

// A null handle and a null record mean that the file is not loaded; repository_open wants both set
// before it reuses an item.
void ri_constructor(duva_mca_base_component_repository_item_t *ri)
{
    memset(ri->ri_type, 0, sizeof(ri->ri_type));
    memset(ri->ri_name, 0, sizeof(ri->ri_name));
    ri->ri_path = nullptr;
    ri->ri_base = nullptr;
    ri->ri_dlhandle = nullptr;
    ri->ri_component_struct = nullptr;
    ri->ri_refcnt = 0;
}

void ri_destructor(duva_mca_base_component_repository_item_t *ri)
{
    // Closes a file that is still loaded when its item goes away, as happens in finalize. This
    // needs the pdl framework to be open still.
    if (nullptr != ri->ri_dlhandle) {
        duva_pdl_close(ri->ri_dlhandle);
        ri->ri_dlhandle = nullptr;
    }
    // The record lies inside the loaded file, so the pointer is dropped and not freed.
    ri->ri_component_struct = nullptr;
    free(ri->ri_path);
    free(ri->ri_base);
    ri->ri_path = nullptr;
    ri->ri_base = nullptr;
}

void failed_constructor(duva_mca_base_failed_component_t *fc)
{
    fc->comp = nullptr;
    fc->error_msg = nullptr;
}

// Frees only the message. The item in comp belongs to the repository's lists.
void failed_destructor(duva_mca_base_failed_component_t *fc)
{
    free(fc->error_msg);
    fc->error_msg = nullptr;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_mca_base_component_repository_item_t, duva_list_item_t, ri_constructor,
                    ri_destructor);
DUVA_CLASS_INSTANCE(duva_mca_base_failed_component_t, duva_list_item_t, failed_constructor,
                    failed_destructor);
}

namespace
{

// Set at the very end of init. Code that runs during init, such as the path walk, therefore tests
// the repository pointer and not this flag.
bool repository_initialized = false;
// Framework name -> duva_list_t of repository items, in the order the walk
// of the component path found them.
duva_hash_table_t *repository = nullptr;

// Load failures print at verbosity 40 of stream 0, or always when the user
// asked to see them.
bool at_load_error_level()
{
    return duva_output_check_verbosity(duva_mca_base_component_show_load_errors ? 0 : 40, 0);
}

// A text field of a record read from a plug-in: never past the field, even
// when the plug-in forgot the terminator.
std::string field(const char *text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// Null means either that there is no repository or that no plug-in of this type was found.
duva_list_t *find_list(const char *type)
{
    if (nullptr == repository) {
        return nullptr;
    }
    void *list = nullptr;
    if (DUVA_SUCCESS != duva_hash_table_get_value_ptr(repository, type, strlen(type), &list)) {
        return nullptr;
    }
    return static_cast<duva_list_t *>(list);
}

// At most one item can match, since file_callback does not add a name twice to the same list.
duva_mca_base_component_repository_item_t *find_item(const char *type, const char *name)
{
    duva_list_t *list = find_list(type);
    if (nullptr == list) {
        return nullptr;
    }
    for (duva_list_item_t *it = duva_list_get_first(list); it != duva_list_get_end(list);
         it = duva_list_get_next(it)) {
        auto *ri = reinterpret_cast<duva_mca_base_component_repository_item_t *>(it);
        if (0 == strcmp(ri->ri_name, name)) {
            return ri;
        }
    }
    return nullptr;
}

// Records one file found on the component path, unless its name is not a
// plug-in's or an earlier directory already gave this component.
int file_callback(const char *filename, void *)
{
    char *base = duva_basename(filename);
    if (nullptr == base) {
        return DUVA_ERROR;
    }
    char type[DUVA_MCA_BASE_MAX_TYPE_NAME_LEN + 1];
    char name[DUVA_MCA_BASE_MAX_COMPONENT_NAME_LEN + 1];
    // The type ends at the first underscore after the prefix and the name takes the rest, so
    // "mca_btl_smart_tcp" gives "btl" and "smart_tcp". The widths 31 and 63 leave out the NUL that
    // sscanf adds. Other files are passed over with success, as they are no error.
    if (0 != strncmp(base, "mca_", 4) || 2 != sscanf(base, "mca_%31[^_]_%63s", type, name)) {
        free(base);
        return DUVA_SUCCESS;
    }

    // The first plug-in of a type creates the list for that type, so a type without plug-ins has
    // no entry in the table.
    duva_list_t *list = find_list(type);
    if (nullptr == list) {
        list = DUVA_NEW(duva_list_t);
        if (nullptr == list) {
            free(base);
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        int ret = duva_hash_table_set_value_ptr(repository, type, strlen(type), list);
        if (DUVA_SUCCESS != ret) {
            DUVA_RELEASE(list);
            free(base);
            return ret;
        }
    }

    for (duva_list_item_t *it = duva_list_get_first(list); it != duva_list_get_end(list);
         it = duva_list_get_next(it)) {
        auto *ri = reinterpret_cast<duva_mca_base_component_repository_item_t *>(it);
        if (0 == strcmp(ri->ri_name, name)) {
            // The first directory of the path that holds a component wins.
            free(base);
            return DUVA_SUCCESS;
        }
    }

    auto *ri = DUVA_NEW(duva_mca_base_component_repository_item_t);
    if (nullptr == ri) {
        free(base);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // From here the item owns base, so the failure path below releases the item alone and its
    // destructor frees the text.
    ri->ri_base = base;
    ri->ri_path = strdup(filename);
    if (nullptr == ri->ri_path) {
        DUVA_RELEASE(ri);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    snprintf(ri->ri_type, sizeof(ri->ri_type), "%s", type);
    snprintf(ri->ri_name, sizeof(ri->ri_name), "%s", name);
    duva_list_append(list, &ri->super);
    return DUVA_SUCCESS;
}

// A null text equals nothing, not even another null, so a default path that is not set matches no
// directory.
bool same_text(const char *a, const char *b)
{
    return nullptr != a && nullptr != b && 0 == strcmp(a, b);
}

// The list item only points to the component; for a plug-in that pointer is good as long as the
// file stays loaded.
int append_component(duva_mca_base_framework_t *framework,
                     const duva_mca_base_component_t *component)
{
    auto *cli = DUVA_NEW(duva_mca_base_component_list_item_t);
    if (nullptr == cli) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    cli->cli_component = component;
    duva_list_append(&framework->framework_components, &cli->super);
    return DUVA_SUCCESS;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return 0 == stat(path.c_str(), &st);
}

// Clearing the handle keeps the destructor from closing the file a second time and lets a later
// open try again.
void close_object(duva_mca_base_component_repository_item_t *ri)
{
    duva_pdl_close(ri->ri_dlhandle);
    ri->ri_dlhandle = nullptr;
}

// The text that says why a component file did not load: the loader's own,
// or a hint when a file of the same name with a library ending is there.
const char *load_error_text(const duva_mca_base_component_repository_item_t *ri,
                            const char *pdl_err)
{
    // Gives the callers a text in every case, since they print and copy the result without a null
    // test.
    if (nullptr == pdl_err) {
        return "duva_dl_open() error message was NULL!";
    }
    static const char *const extensions[] = {"lo", "so", "dylib", "dll"};
    for (const char *ext : extensions) {
        // For a ri_path of "/x/mca_btl_tcp" this looks for "/x/mca_btl_tcp.lo", then ".so" and so
        // on. When one exists the file is not simply absent, and the hint takes the place of the
        // loader's text.
        if (file_exists(std::string(ri->ri_path) + "." + ext)) {
            return "perhaps a missing symbol, or compiled for a different version of "
                   "Corvane";
        }
    }
    return pdl_err;
}

// Opens the component's file; a failure is reported and, when load errors
// are tracked, filed with the framework.
int load_object(duva_mca_base_framework_t *framework, duva_mca_base_component_repository_item_t *ri)
{
    char *pdl_err = nullptr;
    int ret = duva_pdl_open(ri->ri_path, true, false, &ri->ri_dlhandle, &pdl_err);
    if (DUVA_SUCCESS == ret) {
        return DUVA_SUCCESS;
    }
    // The loader's text is ours to free (or NULL); the fixed texts are
    // literals and are never freed.
    const char *err_msg = load_error_text(ri, pdl_err);
    if (at_load_error_level()) {
        duva_output(0, "duva_mca_base_component_repository_open: unable to open %s: %s (ignored)",
                    ri->ri_base, err_msg);
    }
    if (duva_mca_base_component_track_load_errors) {
        auto *fc = DUVA_NEW(duva_mca_base_failed_component_t);
        // Without memory for the entry the failure just goes unfiled; the caller gets the same
        // error code.
        if (nullptr != fc) {
            fc->comp = ri;
            // A copy is needed because err_msg may be pdl_err itself, which is freed below, while
            // the entry lives on with the framework.
            fc->error_msg = strdup(err_msg);
            duva_list_append(&framework->framework_failed_components, &fc->super);
        }
    }
    free(pdl_err);
    ri->ri_dlhandle = nullptr;
    return DUVA_ERR_BAD_PARAM;
}

// The address of the component record the opened file exports; the file
// is closed when there is none.
int find_component_record(duva_mca_base_component_repository_item_t *ri, void **address)
{
    char *symbol = nullptr;
    // The symbol is formed from the type and name taken from the file name, so a renamed file is
    // searched for a different symbol.
    if (0 > asprintf(&symbol, DUVA_MCA_COMPONENT_SYMBOL_FORMAT, ri->ri_type, ri->ri_name)) {
        close_object(ri);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    char *lookup_err = nullptr;
    int ret = duva_pdl_lookup(ri->ri_dlhandle, symbol, address, &lookup_err);
    free(symbol);
    // A lookup that succeeds but yields a null address counts as a missing record too, so on
    // success the caller can read through the address.
    if (DUVA_SUCCESS != ret || nullptr == *address) {
        if (at_load_error_level()) {
            duva_output(0,
                        "duva_mca_base_component_repository_open: \"%s\" does not appear to be a "
                        "valid %s MCA dynamic component (ignored): %s. ret %d",
                        ri->ri_base, ri->ri_type,
                        nullptr == lookup_err ? "duva_dl_loookup() error message was NULL!"
                                              : lookup_err,
                        ret);
        }
        close_object(ri);
        return DUVA_ERR_BAD_PARAM;
    }

    return DUVA_SUCCESS;
}

// Whether the record speaks this interface version and names the type and
// component its file name says.
bool record_matches(const duva_mca_base_component_repository_item_t *ri,
                    const duva_mca_base_component_t *component)
{
    // Major and minor have to be equal; the release number is only printed and does not decide.
    if (DUVA_MCA_BASE_VERSION_MAJOR != component->duva_mca_major_version ||
        DUVA_MCA_BASE_VERSION_MINOR != component->duva_mca_minor_version) {
        if (at_load_error_level()) {
            duva_output(0,
                        "duva_mca_base_component_repository_open: %s \"%s\" uses an MCA interface "
                        "that is not recognized (component MCA v%d.%d.%d != supported MCA "
                        "v%d.%d.%d) -- ignored",
                        ri->ri_type, ri->ri_path, component->duva_mca_major_version,
                        component->duva_mca_minor_version, component->duva_mca_release_version,
                        DUVA_MCA_BASE_VERSION_MAJOR, DUVA_MCA_BASE_VERSION_MINOR,
                        DUVA_MCA_BASE_VERSION_RELEASE);
        }
        return false;
    }

    const std::string rec_type =
        field(component->duva_mca_type_name, sizeof(component->duva_mca_type_name));
    const std::string rec_name =
        field(component->duva_mca_component_name, sizeof(component->duva_mca_component_name));
    // A length equal to the field's size means that no NUL was found in it. Such a record is
    // turned down even when the text matches, because find_item and repository_open later read
    // these names with strcmp, which needs the terminator.
    if (rec_type != ri->ri_type || rec_name != ri->ri_name ||
        rec_type.size() == sizeof(component->duva_mca_type_name) ||
        rec_name.size() == sizeof(component->duva_mca_component_name)) {
        if (at_load_error_level()) {
            duva_output(0,
                        "Component file data does not match filename: %s (%s / %s) != %s %s -- "
                        "ignored",
                        ri->ri_path, ri->ri_type, ri->ri_name, rec_type.c_str(), rec_name.c_str());
        }
        return false;
    }

    return true;
}

// Runs the cheap tests first and touches the file only when they pass. Each failure after the file
// is opened and before the record is accepted closes it again.
int repository_open(duva_mca_base_framework_t *framework,
                    duva_mca_base_component_repository_item_t *ri)
{
    duva_output_verbose(40, 0,
                        "duva_mca_base_component_repository_open: examining dynamic %s MCA "
                        "component \"%s\" at path %s",
                        ri->ri_type, ri->ri_name, ri->ri_path);

    duva_list_t *components = &framework->framework_components;
    // A component already on the framework's list wins over a plug-in file of the same name.
    // Comparing the component name is enough, as the list belongs to one framework.
    for (duva_list_item_t *it = duva_list_get_first(components);
         it != duva_list_get_end(components); it = duva_list_get_next(it)) {
        auto *cli = reinterpret_cast<duva_mca_base_component_list_item_t *>(it);
        if (0 == strcmp(cli->cli_component->duva_mca_component_name, ri->ri_name)) {
            duva_output_verbose(
                40, 0, "duva_mca_base_component_repository_open: already loaded (ignored)");
            return DUVA_ERR_BAD_PARAM;
        }
    }

    // Reached when the file is still loaded but the framework's list does not hold the component.
    // The record is listed again without opening the file or checking it anew.
    if (nullptr != ri->ri_dlhandle && nullptr != ri->ri_component_struct) {
        duva_output_verbose(40, 0,
                            "duva_mca_base_component_repository_open: already loaded. returning "
                            "cached component");
        return append_component(framework, ri->ri_component_struct);
    }

    // An item of another type gets its own error code, and its file is not opened.
    if (0 != strcmp(ri->ri_type, framework->framework_name)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }

    int ret = load_object(framework, ri);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }

    void *address = nullptr;
    if (DUVA_SUCCESS != (ret = find_component_record(ri, &address))) {
        return ret;
    }

    const auto *component = static_cast<const duva_mca_base_component_t *>(address);
    // The message in record_matches reads the record, so the file is closed only afterwards;
    // component must not be used once it is.
    if (!record_matches(ri, component)) {
        close_object(ri);
        return DUVA_ERR_BAD_PARAM;
    }

    // Stored only after all checks have passed. Release compares against this pointer to tell the
    // plug-in's record from another one of the same name.
    ri->ri_component_struct = component;
    // This open counts as the first user, and one release without a retain unloads the file.
    ri->ri_refcnt = 1;
    ret = append_component(framework, component);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    duva_output_verbose(40, 0,
                        "duva_mca_base_component_repository_open: opened dynamic %s MCA "
                        "component \"%s\"",
                        ri->ri_type, ri->ri_name);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

// Calling it again after success does nothing. After a failure the flag is still false, so the
// next call starts over.
int duva_mca_base_component_repository_init(void) noexcept
{
    if (repository_initialized) {
        return DUVA_SUCCESS;
    }
    // Comes first because both the walk of the path and the loading of files go through this
    // framework.
    int ret = duva_mca_base_framework_open(&duva_pdl_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    if (DUVA_SUCCESS != ret) {
        duva_output(0,
                    "%s %d:%s failed -- process will likely abort (open the dl framework returned "
                    "%d instead of DUVA_SUCCESS)\n",
                    "", 260, "duva_mca_base_component_repository_init", ret);
        return ret;
    }
    (void) duva_pdl_base_select();

    repository = DUVA_NEW(duva_hash_table_t);
    // This failure and the next one close the pdl framework again, to undo the open above.
    if (nullptr == repository) {
        (void) duva_mca_base_framework_close(&duva_pdl_base_framework);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    ret = duva_hash_table_init(repository, 128);
    if (DUVA_SUCCESS != ret) {
        DUVA_RELEASE(repository);
        repository = nullptr;
        (void) duva_mca_base_framework_close(&duva_pdl_base_framework);
        return ret;
    }
    (void) duva_mca_base_component_repository_add(duva_mca_base_component_path);
    repository_initialized = true;
    return DUVA_SUCCESS;
}

// May be called for further paths after init; their plug-ins go behind those already found and do
// not replace them. A null path, or a call without a repository, does nothing and counts as
// success.
int duva_mca_base_component_repository_add(const char *path) noexcept
{
    if (nullptr == path || nullptr == repository) {
        return DUVA_SUCCESS;
    }
    char **dirs = duva_argv_split(path, ':');
    // Directories are taken from left to right, which gives earlier ones precedence. The null test
    // covers a split that yields no array.
    for (int i = 0; nullptr != dirs && nullptr != dirs[i]; ++i) {
        const char *dir = dirs[i];
        // "USER_DEFAULT:/opt/x" walks the user's default directory and then /opt/x. If the default
        // path is not set, the keyword is left as it is and used as a directory name.
        if ((0 == strcmp(dir, "USER_DEFAULT") || 0 == strcmp(dir, "USR_DEFAULT")) &&
            nullptr != duva_mca_base_user_default_path) {
            dir = duva_mca_base_user_default_path;
        } else if ((0 == strcmp(dir, "SYS_DEFAULT") || 0 == strcmp(dir, "SYSTEM_DEFAULT")) &&
                   nullptr != duva_mca_base_system_default_path) {
            dir = duva_mca_base_system_default_path;
        }
        // Calls file_callback for the files of the directory. A failure does not end the loop, so
        // the remaining directories are still searched.
        int ret = duva_pdl_foreachfile(dir, file_callback, nullptr);
        // The default directories often do not exist; only a directory the
        // user named is worth a message.
        if (DUVA_SUCCESS != ret && !same_text(dir, duva_mca_base_system_default_path) &&
            !same_text(dir, duva_mca_base_user_default_path)) {
            duva_show_help("help-duva-mca-base.txt", "failed to add component dir", 1, dir);
        }
    }
    // Freed after the loop, as dir can point into this array.
    duva_argv_free(dirs);
    return DUVA_SUCCESS;
}

// Hands out the repository's own list, not a copy. The caller must not release it, and it is gone
// after finalize. A framework without plug-ins gets the table's error code and a null list.
int duva_mca_base_component_repository_get_components(duva_mca_base_framework_t *framework,
                                                      duva_list_t **framework_components) noexcept
{
    *framework_components = nullptr;
    if (nullptr == repository) {
        return DUVA_ERR_NOT_FOUND;
    }
    void *list = nullptr;
    int ret = duva_hash_table_get_value_ptr(repository, framework->framework_name,
                                            strlen(framework->framework_name), &list);
    if (DUVA_SUCCESS == ret) {
        *framework_components = static_cast<duva_list_t *>(list);
    }
    return ret;
}

int duva_mca_base_component_repository_open(duva_mca_base_framework_t *framework,
                                            duva_mca_base_component_repository_item_t *ri) noexcept
{
    // The body builds std::string values, which can throw, and this function is noexcept, so the
    // call goes through the guard.
    return duva::cxx_guard([&] { return repository_open(framework, ri); });
}

// Adds a user to the item without loading anything. Each retain has to be matched by a release, or
// the file stays loaded until finalize.
int duva_mca_base_component_repository_retain_component(const char *type, const char *name) noexcept
{
    duva_mca_base_component_repository_item_t *ri = find_item(type, name);
    if (nullptr == ri) {
        return DUVA_ERR_NOT_FOUND;
    }
    ++ri->ri_refcnt;
    return DUVA_SUCCESS;
}

int duva_mca_base_component_repository_release(const duva_mca_base_component_t *component) noexcept
{
    duva_mca_base_component_repository_item_t *ri =
        find_item(component->duva_mca_type_name, component->duva_mca_component_name);
    // Only the record the item loaded counts: a built-in component of the
    // same name as a plug-in file must not unload (or count down) the
    // plug-in.
    if (nullptr == ri || ri->ri_component_struct != component) {
        return DUVA_ERR_NOT_FOUND;
    }
    // After an open the count is 1 and a retain makes it 2; the first release brings it to 1 and
    // returns here, the second reaches 0 and goes on to close the file.
    if (--ri->ri_refcnt > 0 || nullptr == ri->ri_dlhandle) {
        return DUVA_SUCCESS;
    }
    // The component passed in lies in this file, so the caller must not use it after the last
    // release.
    int ret = duva_pdl_close(ri->ri_dlhandle);
    // Both pointers are cleared even when closing fails, so a later open loads the file afresh;
    // the result of the close is still returned.
    ri->ri_dlhandle = nullptr;
    ri->ri_component_struct = nullptr;
    return ret;
}

int duva_mca_base_component_repository_finalize(void) noexcept
{
    if (!repository_initialized) {
        return DUVA_SUCCESS;
    }
    // Cleared first, so a second finalize returns at once and a later init builds a new
    // repository.
    repository_initialized = false;

    void *key = nullptr;
    size_t key_size = 0;
    void *value = nullptr;
    void *node = nullptr;
    int ret = duva_hash_table_get_first_key_ptr(repository, &key, &key_size, &value, &node);
    while (DUVA_SUCCESS == ret) {
        auto *list = static_cast<duva_list_t *>(value);
        // Releasing the items runs their destructors, which close files still loaded. It therefore
        // has to come before the pdl framework is closed below.
        duva_list_release_items(list);
        DUVA_RELEASE(list);
        // The table still holds the pointer to the released list, but the walk goes on from node
        // and does not need the old value.
        ret = duva_hash_table_get_next_key_ptr(repository, &key, &key_size, &value, node, &node);
    }

    (void) duva_mca_base_framework_close(&duva_pdl_base_framework);
    DUVA_RELEASE(repository);
    // With a null pointer the lookups find nothing and adding a path does nothing until the next
    // init.
    repository = nullptr;
    return DUVA_SUCCESS;
}
}
