#include "parlox/util/file.hpp"

namespace parlox {

std::string WriteError::message() const {
    switch (step) {
    case WriteStep::CreateFolder:
        return "创建目录失败：" + reason;
    case WriteStep::WriteTemporary:
        return "写临时文件失败：" + reason;
    case WriteStep::Replace:
        break;
    }
    return "替换文件失败：" + reason;
}

} // namespace parlox
