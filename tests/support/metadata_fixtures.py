"""Image files carrying metadata of many kinds, from several writers, for the
host's metadata inventory test (tests/host_files_test.cpp): ImageMagick's
convert, exiftool, Pillow, libtiff's tiffcp and tiffset, and bytes put
together by hand where no tool
writes them (MPF, unknown JPEG segments, private PNG chunks, cICP,
ImageMagick's older EXIF text, a Latin-1 comment).

Usage: metadata_fixtures.py FOLDER. Prints the names of the files made, one a
line, each "name writer".
"""
import io
import struct
import subprocess
import sys
import zlib
from pathlib import Path

from PIL import Image, PngImagePlugin

XMP = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
       b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
       b'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:format>image/wbxmp</dc:format>'
       b'</rdf:Description></rdf:RDF></x:xmpmeta>')


def run(folder, *command):
    subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)


def exiftool(folder, name, *tags):
    run(folder, "exiftool", "-q", "-q", "-overwrite_original", *tags, name)


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_with(png, before=(), after=()):
    """A PNG's bytes with chunks put after IHDR and before IEND."""
    ihdr_end = 8 + 12 + 13
    iend = png.rindex(b"IEND") - 4
    return (png[:ihdr_end] + b"".join(before) + png[ihdr_end:iend] + b"".join(after) +
            png[iend:])


def segment(marker, data):
    return bytes([0xFF, marker]) + struct.pack(">H", len(data) + 2) + data


def jpeg_with(jpeg, segments):
    """A JPEG's bytes with segments put after SOI."""
    return jpeg[:2] + b"".join(segments) + jpeg[2:]


def picture(mode="RGB"):
    image = Image.new(mode, (48, 32))
    image.putdata([((x * 5) % 256, (y * 7) % 256, 90)[: len(mode)] if mode != "L" else x * 5
                   for y in range(32) for x in range(48)])
    return image


def pillow_bytes(image, kind, **options):
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


def make(folder):
    folder = Path(folder)
    made = []

    def put(name, data, writer):
        (folder / name).write_bytes(data)
        made.append((name, writer))

    camera = ["-Make=WbCam", "-Model=WbModel", "-DateTimeOriginal=2021:02:03 04:05:06",
              "-GPSLatitude=10.5", "-GPSLatitudeRef=N", "-Artist=WbArtist",
              "-HostComputer=WbHost", "-PageName=wbpage", "-ProcessingSoftware=wbsoftware",
              "-ImageNumber=5", "-XPTitle=wbxptitle"]

    # ImageMagick: a camera JPEG, and what convert makes of it (EXIF in an
    # eXIf chunk after the image data, its text, gAMA, cHRM, bKGD, tIME).
    run(folder, "convert", "-size", "48x32", "gradient:orange-navy", "im-camera.jpg")
    exiftool(folder, "im-camera.jpg", *camera, "-Comment=wb comment", "-XMP-dc:Title=wbtitle")
    made.append(("im-camera.jpg", "ImageMagick, exiftool"))
    run(folder, "convert", "im-camera.jpg", "im-from-jpeg.png")
    made.append(("im-from-jpeg.png", "ImageMagick"))
    run(folder, "convert", "im-camera.jpg", "im-from-jpeg.tif")
    made.append(("im-from-jpeg.tif", "ImageMagick"))
    run(folder, "convert", "im-camera.jpg", "-quality", "90", "im-from-jpeg.webp")
    made.append(("im-from-jpeg.webp", "ImageMagick"))
    run(folder, "convert", "-size", "40x30", "plasma:", "-set", "comment", "wb im comment",
        "im-comment.png")
    made.append(("im-comment.png", "ImageMagick"))

    # exiftool: the same tags in each container, IPTC and Photoshop fields.
    base = pillow_bytes(picture(), "JPEG", quality=90)
    for kind, options in (("jpg", {"quality": 90}), ("png", {}), ("webp", {"quality": 90}),
                          ("tif", {})):
        name = "et-camera." + kind
        (folder / name).write_bytes(
            pillow_bytes(picture(), {"jpg": "JPEG", "png": "PNG", "webp": "WEBP",
                                     "tif": "TIFF"}[kind], **options))
        exiftool(folder, name, *camera, "-XMP-dc:Title=wbtitle")
        made.append((name, "Pillow, exiftool"))
    (folder / "et-photoshop.jpg").write_bytes(base)
    exiftool(folder, "et-photoshop.jpg", "-IPTC:Keywords=wbkeyword",
             "-Photoshop:CopyrightFlag=True", "-Photoshop:URL=https://example.com/wb",
             "-Ducky:Quality=80")
    made.append(("et-photoshop.jpg", "Pillow, exiftool"))

    # Pillow: text chunks, a JPEG comment and EXIF, a WebP with EXIF.
    info = PngImagePlugin.PngInfo()
    info.add_text("Author", "wb author")
    info.add_text("Description", "wb description", zip=True)
    info.add_itxt("Title", "wb title \u00e9", lang="en")
    put("pil-text.png", pillow_bytes(picture(), "PNG", pnginfo=info), "Pillow")
    exif = Image.Exif()
    exif[0x010F] = "WbPilCam"  # Make
    exif[0x0110] = "WbPilModel"  # Model
    put("pil-exif.jpg", pillow_bytes(picture(), "JPEG", exif=exif, comment=b"wb pil comment"),
        "Pillow")
    put("pil-exif.webp", pillow_bytes(picture(), "WEBP", exif=exif), "Pillow")
    put("pil-grey.png", pillow_bytes(picture("L"), "PNG", pnginfo=info), "Pillow")

    # By hand.
    png = pillow_bytes(picture(), "PNG")
    exif_block = exif.tobytes()  # "Exif\0\0" and a TIFF header
    put("hand-exif-after-data.png", png_with(png, after=[chunk(b"eXIf", exif_block[6:])]),
        "by hand")
    put("hand-xmp-after-data.png",
        png_with(png, after=[chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + XMP)]), "by hand")
    hexed = exif_block.hex()
    raw = "\nexif\n%8d\n%s\n" % (len(exif_block), "\n".join(
        hexed[i:i + 72] for i in range(0, len(hexed), 72)))
    put("hand-raw-profile.png",
        png_with(png, before=[chunk(b"zTXt", b"Raw profile type exif\0\0" +
                                    zlib.compress(raw.encode()))]), "by hand")
    put("hand-chunks.png",
        png_with(png, before=[chunk(b"cICP", bytes([9, 16, 0, 1])),
                              chunk(b"prVt", b"private before"),
                              chunk(b"bKGD", bytes([0, 1, 0, 2, 0, 3]))],
                 after=[chunk(b"prVa", b"private after")]), "by hand")
    # MPF's header: a TIFF header and a directory of one tag, MPFVersion.
    mpf = (b"MPF\0" + b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHI", 0xB000, 7, 4) +
           b"0100" + struct.pack("<I", 0))
    put("hand-segments.jpg",
        jpeg_with(base, [segment(0xE2, mpf), segment(0xEB, b"JP\0\0wb jumbf"),
                         segment(0xFE, b"first comment"), segment(0xFE, b"second comment")]),
        "by hand")
    put("hand-latin1-comment.jpg", jpeg_with(base, [segment(0xFE, b"caf\xe9 cr\xe8me")]),
        "by hand")
    put("hand-72dpi.png", png_with(png, before=[chunk(b"pHYs", struct.pack(">IIB", 2835,
                                                                          2835, 1))]),
        "by hand")
    put("hand-300dpi.png", png_with(png, before=[chunk(b"pHYs", struct.pack(">IIB", 11811,
                                                                           11811, 1))]),
        "by hand")
    # libtiff: a TIFF whose second directory is a reduced-resolution
    # preview of the first (NewSubfileType 1), as cameras and scanners
    # write.
    (folder / "lt-main.tif").write_bytes(pillow_bytes(picture(), "TIFF"))
    (folder / "lt-small.tif").write_bytes(pillow_bytes(picture().resize((12, 8)), "TIFF"))
    run(folder, "tiffcp", "lt-main.tif", "lt-small.tif", "lt-preview.tif")
    run(folder, "tiffset", "-d", "1", "-s", "254", "1", "lt-preview.tif")
    exiftool(folder, "lt-preview.tif", "-Make=WbScanner")
    made.append(("lt-preview.tif", "libtiff, Pillow"))
    return made


if __name__ == "__main__":
    for name, writer in make(sys.argv[1]):
        print(name + "\t" + writer)
