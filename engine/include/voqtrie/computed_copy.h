// What the computed copy (engine_copy_computed) asks of the model whose computed members it adds to
// the copied trie. The engine declares it and the model implements it, so that the engine knows the
// model only through these few calls.
//
// The copy reads the dimensions while it walks (a model may not change them during the copy), asks
// for the value of each computed key once, and keeps the model's tally of the computed cells it
// stored: 0 when the copy starts, one more per stored computed cell.
#pragma once

#include <cstdint>

class ComputedCopySource {
 public:
  // One dimension, as the copy enumerates its computed cells.
  struct Dimension {
    int32_t key_position = 0;    // the dimension's position in a cell key
    int32_t member_count = 0;    // members 0 .. member_count-1, the computed ones among them
    int32_t computed_count = 0;  // the computed members, numbers in computed[0 .. computed_count)
    const int32_t* computed = nullptr;
    bool kept = false;  // named for the save: the copy takes each of its members in turn
  };

  virtual int32_t dimension_count() const = 0;
  virtual Dimension dimension(int32_t i) const = 0;
  // True when every dimension is named for the save: the computed keys are then enumerated once,
  // at the first stored cell.
  virtual bool all_dimensions_kept() const = 0;

  // The value of the computed cell at key (dimension_count members); not a finite number when the
  // cell has none.
  virtual double compute(const int32_t* key) = 0;

  // The model's tally of the computed cells the copy stored.
  virtual int32_t& computed_cell_count() = 0;
  // The copy ended, whatever way: the model drops what it kept for the copy.
  virtual void copy_ended() = 0;

 protected:
  ~ComputedCopySource() = default;
};
