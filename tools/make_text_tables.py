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

# (source line, English line, Chinese line): the Chinese of the texts above
# that the reader drops or that the items above do not hold, and the texts
# the program shows beyond those above (upgrade/screen_texts.h). The English
# lines keep the source's words, rewording only the product's name as the
# built-in table does.
SUPPLEMENT = [
    # The status lines of the wait for the reprogrammed keyboard.
    ("Transfer completed. Reprogramming the device now.*|",
     "Transfer completed. Reprogramming the device now.*|",
     "传送结束，现在设备进行再编程。*|"),
    ("Please connect the Device now.*|",
     "Please connect the Device now.*|",
     "现在请连接设备。*|"),
    ("Waiting for Device Initialize.*|",
     "Waiting for Device Initialize.*|",
     "正在等待设备初始化。*|"),
    ("Please wait for your Keyboard to restart",
     "Please wait for your Keyboard to restart",
     "请等待键盘重新启动"),
    ("Another keyboard is in the way: unplug it.",
     "Another keyboard is in the way: unplug it.",
     "另一个键盘妨碍识别：请拔下它。"),
    # The first detection still runs after a second.
    ("Looking for the keyboard ...",
     "Looking for the keyboard ...",
     "正在查找键盘 ..."),
    ("Please wait.",
     "Please wait.",
     "请稍候。"),
    # The main window while it waits for a keyboard that does not answer.
    ("TX PANEL 6.0*|*|Not answering !",
     "NV 3R*|*|Not answering !",
     "NV 3R*|*|没有响应！"),
    ("The keyboard is connected but does not answer.|Unplug the keyboard and plug it in again.|This window goes on by itself once it answers.",
     "The keyboard is connected but does not answer.|Unplug the keyboard and plug it in again.|This window goes on by itself once it answers.",
     "键盘已连接，但没有响应。|请拔下键盘，然后重新插入。|键盘响应后，本窗口将自动继续。"),
    # The keyboard is there, but this user may not open it.
    ("TX PANEL 6.0*|*|No permission !",
     "NV 3R*|*|No permission !",
     "NV 3R*|*|没有访问权限！"),
    ("The keyboard is connected, but this user may not open it.|Install the package's udev rule 70-flash-upgrade.rules,|then unplug the keyboard and plug it in again.|See \"Troubleshooting\" in the README.|Press exit button to close.",
     "The keyboard is connected, but this user may not open it.|Install the package's udev rule 70-flash-upgrade.rules,|then unplug the keyboard and plug it in again.|See \"Troubleshooting\" in the README.|Press exit button to close.",
     "键盘已连接，但当前用户无权打开它。|请安装软件包中的 udev 规则 70-flash-upgrade.rules，|然后拔下键盘并重新插入。|详见 README 中的“Troubleshooting”一节。|请按退出键退出"),
    # Below the not-found screen's message.
    ("Check the keyboard's USB cable, or try another port.",
     "Check the keyboard's USB cable, or try another port.",
     "请检查键盘的 USB 线，或换一个 USB 接口。"),
    # Below the failure text: why.
    ("The transfer could not start; nothing was sent.",
     "The transfer could not start; nothing was sent.",
     "传送无法开始，没有发送任何数据。"),
    ("The firmware image could not be prepared.",
     "The firmware image could not be prepared.",
     "无法准备固件映像。"),
    ("Stand-in firmware is never sent to a real keyboard.",
     "Stand-in firmware is never sent to a real keyboard.",
     "替代固件不会发送给真实的键盘。"),
    ("The upgrade was stopped before anything was sent.",
     "The upgrade was stopped before anything was sent.",
     "升级在发送任何数据之前已停止。"),
    ("The keyboard refused the transfer's header.",
     "The keyboard refused the transfer's header.",
     "键盘拒绝了传送的起始命令。"),
    ("The keyboard refused the transfer at block %1 of %2.",
     "The keyboard refused the transfer at block %1 of %2.",
     "键盘在第 %1 块（共 %2 块）拒绝了传送。"),
    ("The keyboard was disconnected during the transfer.",
     "The keyboard was disconnected during the transfer.",
     "传送过程中键盘被断开。"),
    ("The keyboard came back with its old firmware.",
     "The keyboard came back with its old firmware.",
     "键盘重新启动后仍是旧固件。"),
    ("The keyboard's answer after its restart was faulty.",
     "The keyboard's answer after its restart was faulty.",
     "键盘重新启动后的应答有误。"),
    ("The keyboard gave no version after its restart.",
     "The keyboard gave no version after its restart.",
     "键盘重新启动后没有报告版本。"),
    # A minute after the transfer without a result.
    ("The keyboard has not come back yet: you may close this window.",
     "The keyboard has not come back yet: you may close this window.",
     "键盘尚未重新连接：您可以关闭本窗口。"),
    # Where the details are.
    ("Details: flash-upgrade-cli history",
     "Details: flash-upgrade-cli history",
     "详情：flash-upgrade-cli history"),
    ("Details: %LOCALAPPDATA%\\FlashUpgrade\\history.jsonl",
     "Details: %LOCALAPPDATA%\\FlashUpgrade\\history.jsonl",
     "详情：%LOCALAPPDATA%\\FlashUpgrade\\history.jsonl"),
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
