/*
 * State shared by the units of the parameter system (registration, files
 * and environments, conversions). Not for use outside src/mca/base.
 */
#ifndef DUVA_MCA_BASE_VARI_H
#define DUVA_MCA_BASE_VARI_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "class/duva_hash_table.h"
#include "class/duva_list.h"
#include "class/duva_pointer_array.h"
#include "class/duva_value_array.h"
#include "mca/base/mca_base_var.h"
#include "util/alloc_seam.h"

namespace duva::mca_var
{

/* A new malloc'd text formed like printf, or nullptr without memory. Goes
 * through the allocation seam so tests can make it fail. */
char *format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Writes the given parts (NULL ones left out) joined by '_' into out when
 * the whole name and its terminating NUL fit in cap bytes; returns the
 * name's length either way. */
size_t join_name(char *out, size_t cap, const char *const parts[4]);

/* A name joined like join_name without heap traffic for the names a
 * registration sees (a longer one is allocated). c_str() is nullptr when
 * a long name could not be allocated. */
class JoinedName
{
  public:
    JoinedName(const char *project, const char *framework, const char *component,
               const char *variable);
    ~JoinedName();
    JoinedName(const JoinedName &) = delete;
    JoinedName &operator=(const JoinedName &) = delete;
    const char *c_str() const { return name_; }
    size_t size() const { return len_; }

  private:
    char inline_[96];
    char *heap_ = nullptr;
    const char *name_ = nullptr;
    size_t len_ = 0;
};

/* Records of class Class (parameters, groups) and their texts, made in a few
 * large blocks (kRecordsPerBlock records a block) freed together when the system closes: a process
 * registers a few hundred parameters at start-up and keeps each until then, and an allocation per
 * record and per text would cost it as many allocator calls, headers and freshly touched heap
 * pages. Registration runs on one thread, as the tables do. */
template <class Record, duva_class_t &Class, size_t kRecordsPerBlock> class RecordStore
{
  public:
    /* A record made with DUVA_CONSTRUCT, or nullptr when memory runs out. */
    Record *new_record()
    {
        if (nullptr == records_ || records_->used == kRecordsPerBlock) {
            auto *block = static_cast<RecordBlock *>(duva_malloc(sizeof(RecordBlock)));
            if (nullptr == block) {
                return nullptr;
            }
            block->next = records_;
            block->used = 0;
            records_ = block;
        }
        Record *record = &records_->slots[records_->used++];
        duva_obj_construct_(reinterpret_cast<duva_object_t *>(record), &Class);
        return record;
    }

    /* Room for size bytes of text, or nullptr when memory runs out. A text
     * larger than a quarter block gets a block of its own. */
    char *new_text(size_t size)
    {
        if (size > kTextBlock / 4) {
            return take_text(new_text_block(size), size);
        }
        if (nullptr == texts_ || kTextBlock - texts_->used < size) {
            return take_text(new_text_block(kTextBlock), size);
        }
        return take_text(texts_, size);
    }

    /* Frees every block; the records must have been destructed and nothing
     * may point at their texts any more. */
    void clear()
    {
        free_chain(records_);
        records_ = nullptr;
        free_chain(texts_);
        texts_ = nullptr;
    }

  private:
    static constexpr size_t kTextBlock = 4096 - 64;

    struct RecordBlock {
        RecordBlock *next;
        size_t used;
        Record slots[kRecordsPerBlock];
    };
    struct TextBlock {
        TextBlock *next;
        size_t used;
        size_t size;
        char *bytes() { return reinterpret_cast<char *>(this + 1); }
    };

    /* A text block of size bytes, put behind the current one when it is
     * larger than the standard size so the current one keeps filling. */
    TextBlock *new_text_block(size_t size)
    {
        auto *block = static_cast<TextBlock *>(duva_malloc(sizeof(TextBlock) + size));
        if (nullptr == block) {
            return nullptr;
        }
        block->used = 0;
        block->size = size;
        if (size > kTextBlock && nullptr != texts_) {
            block->next = texts_->next;
            texts_->next = block;
        } else {
            block->next = texts_;
            texts_ = block;
        }
        return block;
    }

    static char *take_text(TextBlock *block, size_t size)
    {
        if (nullptr == block) {
            return nullptr;
        }
        char *at = block->bytes() + block->used;
        block->used += size;
        return at;
    }

    template <class Block> static void free_chain(Block *block)
    {
        while (nullptr != block) {
            Block *next = block->next;
            free(block);
            block = next;
        }
    }

    RecordBlock *records_ = nullptr;
    TextBlock *texts_ = nullptr;
};

/* Destructs a record the store made; for records that did not make it into
 * their table (the store gives the place back when it is cleared). */
struct DestructRecord {
    template <class Record> void operator()(Record *record) const { DUVA_DESTRUCT(record); }
};

/* The signed 32-bit indexes kept in value arrays (synonyms, group members,
 * subgroups). */
inline size_t index_count(const duva_value_array_t *array)
{
    return duva_value_array_get_size(array);
}
inline int index_at(const duva_value_array_t *array, size_t i)
{
    return DUVA_VALUE_ARRAY_GET_ITEM(array, int, i);
}
inline int index_append(duva_value_array_t *array, int value)
{
    return duva_value_array_append_item(array, &value);
}

/* Slot i holds the parameter whose index is i. */
extern duva_pointer_array_t table;
/* Full name -> index. */
extern duva_hash_table_t name_index;
/* The three lists of file values. */
extern duva_list_t param_file_values;
extern duva_list_t envar_file_values;
extern duva_list_t override_values;
/* The files read; parameters and file values point into its texts. */
extern char **files_read;
/* Copy of the home directory fetched at file caching (may be NULL) and the
 * working directory (owned once fetched). */
extern char *home;
extern char *cwd;
/* Storage of the file parameters read by registration. */
extern bool suppress_override_warning;
extern char *override_param_file;

/* Fetches the record at vari: -1 when not initialised, DUVA_ERR_BAD_PARAM for a bad index.
 * With resolve, a synonym is replaced by its target (DUVA_ERR_BAD_PARAM for a bad
 * target). */
int get_record(int vari, duva_mca_base_var_t **var, bool resolve);

/* The record of a valid parameter index, or nullptr. */
duva_mca_base_var_t *record_at(int vari);

/* Adds name to the files read unless present; returns the stored entry or
 * nullptr without memory. */
const char *remember_file(const char *name);

/* Frees the text the system made for a text parameter and clears the
 * owner's reference. */
void drop_owned_text(duva_mca_base_var_t *var);

/* Makes text (a new text, or NULL) the value of text parameter vari; the
 * system owns it from now on, also when vari names no such parameter. */
void adopt_text(int vari, char *text);

/* Text-setting of a text parameter: frees the old text and stores text with
 * "~/" expanded, or NULL for a NULL or empty text. */
void set_string(duva_mca_base_var_t *var, const char *text);

/* Releases the file values of a list and destructs it. */
void release_file_values(duva_list_t *list);

/* The value in storage of a non-text type at its own width, widened. */
bool read_integer(duva_mca_base_var_type_t type, const void *src, int64_t *out);

/* Registers the "env_list" parameters; called by duva_mca_base_var_init. */
int register_env_list_params();
/* Frees what the file caching kept; called by duva_mca_base_var_finalize. */
void files_finalize();

} // namespace duva::mca_var

#endif /* DUVA_MCA_BASE_VARI_H */
