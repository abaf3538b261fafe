#!/usr/bin/env python3
"""Writes app/ios/engines/country_table.cpp, the telephone country table.

Run once by hand; the output is kept in the repository, so building needs
neither this script nor the iso-codes package it reads the country names from
(/usr/share/iso-codes and its Chinese translations).

Each row: mobile country codes (E.212, "---" when none), dial code (E.164 as
the table keeps it), and an English name when the table's own differs from
iso-codes'.
"""
import gettext
import json
import sys

ROWS = """
AD 213 376
AE 424,430,431 971
AF 412 93
AG 344 1268
AI 365 1264
AL 276 355
AM 283 374
AN --- 599 Netherland_Antilles
AO 631 244
AQ --- 672
AR 722 54
AS 544 684
AT 232 43
AU 505 61
AW 363 297
AX --- 358 Aland_Island
AZ 400 994
BA 218 387
BB 342 1246
BD 470 880
BE 206 32
BF 613 226
BG 284 359
BH 426 973
BI 642 257
BJ 616 229
BL --- 590
BM 350 1441
BN 528 673 Brunei
BO 736 591
BQ --- 599
BR 724 55
BS 364 1242
BT 402 975
BW 652 267
BY 257 375
BZ 702 501
CA 302 1
CC --- 672 Cocos_Islands
CD 630 243 Democratic_Republic_of_the_Congo
CF 623 236
CG 629 242
CH 228 41
CI 612 225 Ivory_Coast
CK 548 682
CL 730 56
CM 624 237
CN 460,461 86
CO 732 57
CR 712 506
CU 368 53
CV 625 238 Cape_Verde
CW 362 599
CX --- 672
CY 280 357
CZ 230 420 Czech_Republic
DE 262 49
DJ 638 253
DK 238 45
DM 366 1767
DO 370 1809
DZ 603 213
EC 740 593
EE 248 372
EG 602 20
EH --- 210
ER 657 291
ES 214 34
ET 636 251
FI 244 358
FJ 542 679 Fiji_Islands
FK 750 500 Falkland_Islands
FM 550 691 Micronesia
FO 288 298
FR 208 33
GA 628 241 Gabon_Republic
GB 235,234 44
GD 352 1473
GE 282 995
GF 742 594
GG --- 1481
GH 620 233
GI 266 350
GL 290 299
GM 607 220
GN 611 224
GP 340 590
GQ 627 240
GR 202 30
GT 704 502
GU 535 1671
GW 632 245
GY 738 592
HK 454 852
HN 708 504
HR 219 385
HT 372 509
HU 216 36
ID 510 62
IE 272 353
IL 425 972
IN 404,405,406 91
IO --- 246
IQ 418 964
IR 432 98
IS 274 354
IT 222 39
JE --- 44
JM 338 1876
JO 416 962
JP 441,440 81
KE 639 254
KG 437 996
KH 456 855
KI 545 686
KM 654 269
KN 356 1869 St._Kitts
KP 467 850 North_Korea
KR 450 82 South_Korea
KW 419 965
KY 346 1345
KZ 401 7
LA 457 856 Laos
LB 415 961
LC 358 1758
LI 295 423
LK 413 94
LR 618 231
LS 651 266
LT 246 370
LU 270 352
LV 247 371
LY 606 218
MA 604 212
MC 212 377
MD 259 373
ME 297 382
MG 646 261
MH 551 692
MK 294 389
ML 610 223
MM 414 95
MN 428 976
MO 455 853
MP 534 1670 Commonwealth_of_the_Northern_Mariana_Islands
MQ 340 596
MR 609 222
MS 354 1664
MT 278 356
MU 617 230
MV 472 960
MW 650 265
MX 334 52
MY 502 60
MZ 643 258
NA 649 264
NC 546 687
NE 614 227
NF --- 672
NG 621 234
NI 710 505
NL 204 31
NO 242 47
NP 429 977
NR 536 674
NU 555 683
NZ 530 64
OM 422 968
PA 714 507
PE 716 51
PF 547 689
PG 537 675
PH 515 63
PK 410 92
PL 260 48
PM 308 508
PN --- 64
PR 330 1787
PS 425 970 Palestinian
PT 268 351
PW 552 680
PY 744 595
QA 427 974
RE 647 262 Reunion_Island
RO 226 40
RS 220 381
RU 250 7 Russia
RW 635 250
SA 420 966
SB 540 677
SC 633 248
SD 634 249
SE 240 46
SG 525 65
SH --- 290 Saint_Helena
SI 293 386
SJ --- 47
SK 231 421
SL 619 232
SM 292 378
SN 608 221
SO 637 252 Somalia_Republic
SR 746 597
SS --- 211
ST 626 239
SV 706 503
SY 417 963 Syria
SZ 653 268 Swaziland
TC 376 1649
TD 622 235
TG 615 228
TH 520 66
TJ 436 992
TK --- 690
TL 514 670 East_Timor
TM 438 993
TN 605 216
TO 539 676
TR 286 90 Turkey
TT 374 1868
TV --- 688
TW 466 886 Taiwan
TZ 640 255 Tanzania
UA 255 380
UG 641 256
US 310,311,312,313,314,315,316 1
UY 748 598
UZ 434 998
VA 225 379 Vatican_City
VC 360 1784
VE 734 58 Venezuela
VG 348 1284 British_Virgin_Islands
VI 332 1340 US_Virgin_Islands
VN 452 84 Vietnam
VU 541 678
WF 543 681
WS 549 685
YE 421 967
YT --- 269 Mayotte_Island
ZA 655 27
ZM 645 260
ZW 648 263
"""

LEFT_OUT = {"BV", "GS", "HM", "IM", "MF", "SX", "TF", "UM"}


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        if byte in (0x22, 0x5C) or byte < 0x20 or byte >= 0x7F:
            out.append("\\%03o" % byte)
        else:
            out.append(chr(byte))
    return '"' + "".join(out) + '"'


def main(out_path):
    iso = {c["alpha_2"]: c for c in json.load(open("/usr/share/iso-codes/json/iso_3166-1.json"))["3166-1"]}
    former = {c["alpha_4"][:2]: c for c in json.load(open("/usr/share/iso-codes/json/iso_3166-3.json"))["3166-3"]}
    zh = gettext.translation("iso_3166-1", languages=["zh_CN"], localedir="/usr/share/locale")
    zh_former = gettext.translation("iso_3166-3", languages=["zh_CN"], localedir="/usr/share/locale")

    rows = []
    for line in ROWS.strip().splitlines():
        parts = line.split()
        alpha2, mccs, dial = parts[0], parts[1].split(","), "+" + parts[2]
        if alpha2 in iso:
            entry = iso[alpha2]
            chinese = zh.gettext(entry["name"])
            english = entry.get("common_name", entry["name"])
        else:
            entry = former[alpha2]
            chinese = zh_former.gettext(entry["name"])
            english = entry["name"]
        if len(parts) > 3:
            english = parts[3].replace("_", " ")
        for mcc in mccs:
            rows.append((mcc, alpha2, dial, chinese, english))

    # The table's own counts.
    codes = [r[1] for r in rows]
    assert codes == sorted(codes)
    assert set(codes) == (set(iso) - LEFT_OUT) | {"AN"}, set(codes) ^ ((set(iso) - LEFT_OUT) | {"AN"})
    assert len(rows) == 255, len(rows)
    assert len(set(codes)) == 242
    assert len({r[0] for r in rows if r[0] != "---"}) == 234
    assert len({r[2] for r in rows}) == 229
    assert sum(1 for r in rows if r[0] == "---") == 19

    with open(out_path, "w", encoding="ascii") as out:
        out.write("// Generated by scripts/gen-country-table.py from the country names of\n"
                  "// iso-codes; edit the script, not this file.\n"
                  "#include \"country_code.h\"\n"
                  "#include \"country_table.h\"\n\n"
                  "const CountryRowData kCountryRows[kCountryRowCount] = {\n")
        for mcc, alpha2, dial, chinese, english in rows:
            out.write("    {%s, %s, %s, %s, %s},\n" % (c_string(mcc), c_string(alpha2), c_string(dial),
                                                        c_string(chinese), c_string(english)))
        out.write("};\n\n"
                  "static CountryCodeRow rowAt(int i)\n"
                  "{\n"
                  "    const CountryRowData& data = kCountryRows[i];\n"
                  "    return CountryCodeRow{data.mcc, data.iso, data.area, data.chinese, data.english};\n"
                  "}\n\n"
                  "// Built row by row in table order before main runs.\n"
                  "const CountryCodeRow g_CountryCode[kCountryCodeRows] = {\n")
        for i in range(0, len(rows), 10):
            out.write("    " + " ".join("rowAt(%d)," % j for j in range(i, min(i + 10, len(rows)))) + "\n")
        out.write("};\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app/ios/engines/country_table.cpp")
