#!/usr/bin/env python3
"""Writes the invoice template of the merge benchmark: a heading, the customer's address,
a table with one row per item and a row of totals, a paragraph shown only for customers
with a discount, and the date and number in the formats of the locale.

Usage: make-invoice.py OUT.odt
"""
import sys
import zipfile

CONTENT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3">
<office:automatic-styles>
<style:style style:name="P1" style:family="paragraph"><style:text-properties fo:font-size="14pt" fo:font-weight="bold"/></style:style>
<style:style style:name="Tbl" style:family="table"><style:table-properties style:width="17cm"/></style:style>
<style:style style:name="Tbl.A" style:family="table-column"><style:table-column-properties style:column-width="3cm"/></style:style>
<style:style style:name="Tbl.B" style:family="table-column"><style:table-column-properties style:column-width="8cm"/></style:style>
<style:style style:name="Tbl.C" style:family="table-column"><style:table-column-properties style:column-width="3cm"/></style:style>
<style:style style:name="Tbl.D" style:family="table-column"><style:table-column-properties style:column-width="3cm"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p text:style-name="P1">Invoice %%number%%</text:p>
<text:p>Date: %%date|date:long%%</text:p>
<text:p>%%customer.name%%</text:p>
<text:p>%%customer.street%%</text:p>
<text:p>%%customer.postcode%% %%customer.city%%</text:p>
<text:p>%%?customer.vip%%Thank you for being one of our best customers.%%/customer.vip%%</text:p>
<table:table table:name="Items" table:style-name="Tbl">
<table:table-column table:style-name="Tbl.A"/><table:table-column table:style-name="Tbl.B"/><table:table-column table:style-name="Tbl.C"/><table:table-column table:style-name="Tbl.D"/>
<table:table-row><table:table-cell><text:p>Item</text:p></table:table-cell><table:table-cell><text:p>Description</text:p></table:table-cell><table:table-cell><text:p>Quantity</text:p></table:table-cell><table:table-cell><text:p>Amount</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell><text:p>%%items.sku%%</text:p></table:table-cell><table:table-cell><text:p>%%items.description%%</text:p></table:table-cell><table:table-cell><text:p>%%items.quantity%%</text:p></table:table-cell><table:table-cell><text:p>%%items.amount|currency:EUR%%</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell><text:p>Total</text:p></table:table-cell><table:table-cell><text:p>%%items|count%% items</text:p></table:table-cell><table:table-cell><text:p></text:p></table:table-cell><table:table-cell><text:p>%%total|currency:EUR%%</text:p></table:table-cell></table:table-row>
</table:table>
<text:p>%%#discount%%</text:p>
<text:p>Your discount of %%percent|number:1%% % is included.</text:p>
<text:p>%%/discount%%</text:p>
<text:p>Payable within 30 days.</text:p>
</office:text></office:body></office:document-content>
"""

STYLES = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" office:version="1.3"/>
"""


def main():
    with zipfile.ZipFile(sys.argv[1], "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
        z.writestr("content.xml", CONTENT, zipfile.ZIP_DEFLATED)
        z.writestr("styles.xml", STYLES, zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    main()
