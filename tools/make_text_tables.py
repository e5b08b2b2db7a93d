#!/usr/bin/env python3
"""Writes the built-in translation tables res/text/english.txt and
res/text/chinese.txt, and the supplementary tables
res/text/english_supplement.txt and res/text/chinese_supplement.txt.

Format of a table: UTF-16LE with the byte-order mark FF FE, lines ending in
CR LF, one source line followed by its translation line per item. Markers
inside a line: "|" stands for LF, "*" for CR, "^" for a literal "*".
Trailing blanks are part of the lines. The last translation line is not
followed by CR LF, so the reader drops the last item (it stays untranslated
on purpose: the program has always shipped its tables this way).

The supplementary tables hold the texts the program shows beyond those of
the built-in tables, in the same format, looked up when the built-in table
has no pair for a text. Their last line is followed by CR LF, so no item is
dropped.

Run it from anywhere; it rewrites the four files. The files are committed;
the build does not run this script.
"""

import os

# (source line, English translation line, Chinese translation line)
ITEMS = [
    ("||FIRMWARE UPGRADE ",
     "||FIRMWARE UPGRADE",
     "||固件升级"),
    ("TX PANEL 6.0*|*|Not Found !",
     "NV 3R*|*|Not found !",
     "没有找到 NV 3R*|*|!"),
    ("Your TX PANEL 6.0*|is currently on*|Version ",
     "Your NV 3R*|is currently on*|version",
     "您的 NV 3R*|正在使用*|版本"),
    ("With this upgrade package your product|can be updated to the latest firmware. |Once the upgrade is started, it cannot be cancelled or reversed.*|Use at your own Risk.",
     "With this upgrade package your product|can be updated to the latest firmware. |Once the upgrade is started, it cannot be cancelled or reversed.*|Use at your own risk.",
     "通过这个升级包，|您的产品将更新到最新的固件。|升级开始后，不能中断或重新启动|使用者自担风险。"),
    ("Your Product can not be Upgraded to the|latest Firmware included in this Upgrade|package. There is no supported product|connected to your system|Press Exit button to exit.",
     "Your product can not be upgraded to the|latest firmware included in this upgrade|package. There is no supported product|connected to your system|Press exit button to close.",
     "您的产品不能升级到|包括这个升级包的最新固件|没有找到与系统相连的所支持的产品，|请按退出键退出"),
    ("Your Product can not be Upgraded.|You already have the latest Firmware or newer than|included in this Upgrade Package.|Press Exit button to Exit",
     "Your product can not be upgraded.|You already have the latest firmware or newer than|included in this upgrade package.|Press exit button to close",
     "您的产品不能升级。|您已经拥有了包括这个升级包的|最新的或者更新的固件，|请按退出键退出"),
    ("EXIT",
     "EXIT",
     "退出"),
    ("UPGRADE NOW",
     "UPGRADE NOW",
     "点击升级"),
    ("Transfer in progress ...",
     "Transfer in progress ...",
     "正在传送 ..."),
    ("Do not disconnect your device until the transfer is complete.|Disconnecting your device while the transfer is in progress may damage your device.",
     "Do not disconnect your device until the transfer is complete.|Disconnecting your device while the transfer is in progress|may damage your device.",
     "不能断开设备，直到传送结束。|传送过程中断开设备|可能损害您的设备。"),
    ("Do Not Disconnect your Device !|After Reprogramming your Device is complete,|your Device will restart automatically",
     "Do not disconnect your device !|After reprogramming your device is complete,|your device will restart automatically ",
     "不要断开您的设备！|您的设备再编程完成后，|您的设备将自动重新启动。 "),
    ("||Firmware upgrade was NOT successful!|Please restart the application and try again.",
     "||Firmware upgrade was NOT successful!|Please restart the application and try again. ",
     "||固件升级失败！|请重新启动应用并重试。 "),
    ("||Firmware upgrade was successful!",
     "||Firmware upgrade was successful!",
     "||固件升级成功！"),
    ("Transfer completed. Please unplug the device now.*|",
     "Transfer completed. Please unplug the device now.*|",
     "传送结束，现在请断开设备*|"),
    ("Transfer completed. Reprogramming the device now.*|",
     "Transfer completed. Reprogramming the device now.*|",
     "传送结束，现在设备进行再编程。*|"),
]

# (source line, English line, Chinese line): the texts the program shows
# beyond those above.
SUPPLEMENT = [
    ("Another keyboard is in the way: unplug it.",
     "Another keyboard is in the way: unplug it.",
     "另一个键盘妨碍识别：请拔下它。"),
]


def table_bytes(items, column, last_line_end):
    lines = []
    for item in items:
        lines.append(item[0])
        lines.append(item[column])
    text = "\r\n".join(lines) + ("\r\n" if last_line_end else "")
    return b"\xff\xfe" + text.encode("utf-16-le")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = os.path.join(here, "..", "res", "text")
    for name, items, column, last_line_end in (
            ("english.txt", ITEMS, 1, False), ("chinese.txt", ITEMS, 2, False),
            ("english_supplement.txt", SUPPLEMENT, 1, True), ("chinese_supplement.txt", SUPPLEMENT, 2, True)):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(table_bytes(items, column, last_line_end))


if __name__ == "__main__":
    main()
