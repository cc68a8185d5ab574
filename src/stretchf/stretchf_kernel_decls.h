// The row kernels of one vector level, declared inside that level's namespace by stretchf_fast.h.
// No include guard: it is meant to be included once per level.
void enlargeRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights);
void cubicRows(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2, const std::uint8_t* row3,
               std::uint8_t* destination, std::size_t count, CubicWeights weights);
void blendRows(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination, std::size_t count,
               long double f);
CubicWeights cubicWeights(long double f);
void reduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
               const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half);
void startRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
              std::int32_t* green, std::int32_t* red);
void accumulateRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                   std::int32_t* green, std::int32_t* red);
void resolveRow(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red,
                std::uint8_t* destination, std::int32_t width, std::int32_t lo, std::int32_t half);
