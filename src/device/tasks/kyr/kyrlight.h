#pragma once

// Marks the text-ID tasks (second base, after DccTask).
class KyrLight
{
};
