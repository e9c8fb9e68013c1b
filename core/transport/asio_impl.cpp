// Asio, its SSL layer and Beast are compiled once, here, instead of in every file that includes
// them: the programs and tests that use them build much faster this way.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
