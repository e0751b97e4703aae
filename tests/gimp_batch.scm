; Script-Fu functions for the GIMP plug-in's headless test
; (scripts/test.d/50-gimp.sh). Each batch command loads this file and calls
; one of them; they report through gimp-message lines that start with
; "wb-check:", which the stage reads.

(define wb-procedure "plug-in-white-balance")
(define wb-procedure-opacity "plug-in-white-balance-opacity")

(define (wb-say . parts)
  (gimp-message (apply string-append "wb-check: " parts)))

(define (wb-load path)
  (car (gimp-file-load RUN-NONINTERACTIVE path path)))

(define (wb-drawable image)
  (car (gimp-image-get-active-drawable image)))

; PNG export that writes every pixel as it is, colour values under full
; transparency included.
(define (wb-save image path)
  (file-png-save2 RUN-NONINTERACTIVE image (wb-drawable image) path path
                  0 9 0 0 0 0 0 0 1))

; The procedures are in the PDB under their names: plug-ins, with four
; arguments (the one scripts have always called) and five (with the opacity).
(define (wb-registered)
  (for-each
    (lambda (name)
      (if (= (car (gimp-procedural-db-proc-exists name)) TRUE)
          (let ((info (gimp-procedural-db-proc-info name)))
            (wb-say "registered " name
                    " type " (number->string (list-ref info 5))
                    " arguments " (number->string (list-ref info 6))))
          (wb-say "not registered " name)))
    (list wb-procedure wb-procedure-opacity)))

; An RGBA copy of a picture with a soft-edged transparent hole (alpha from 0
; to 255), for the alpha cases.
(define (wb-make-rgba in out)
  (let* ((image (wb-load in)) (drawable (wb-drawable image)))
    (gimp-layer-add-alpha drawable)
    (gimp-image-select-ellipse image CHANNEL-OP-REPLACE 150 100 300 200)
    (gimp-selection-feather image 60)
    (gimp-drawable-edit-clear drawable)
    (gimp-selection-none image)
    (wb-save image out)
    (gimp-image-delete image)
    (wb-say "made " out)))

; Runs every method in `methods` on `in`, writing <prefix><method>.png: each
; on a fresh duplicate of the picture as loaded.
(define (wb-run-methods in prefix methods)
  (let ((original (wb-load in)))
    (for-each
      (lambda (method)
        (let* ((image (car (gimp-image-duplicate original))) (drawable (wb-drawable image)))
          (plug-in-white-balance RUN-NONINTERACTIVE image drawable method)
          (wb-save image (string-append prefix (number->string method) ".png"))
          (gimp-image-delete image)
          (wb-say "ran method " (number->string method) " on " in)))
      methods)
    (gimp-image-delete original)))

; Runs the procedure in `mode` (RUN-INTERACTIVE: the dialog chooses the
; method; RUN-WITH-LAST-VALS: the last one chosen), writing `out`.
(define (wb-run-mode in out mode)
  (let* ((image (wb-load in)) (drawable (wb-drawable image)))
    (plug-in-white-balance mode image drawable 0)
    (wb-save image out)
    (gimp-image-delete image)
    (wb-say "ran in mode " (number->string mode))))

; One method inside a rectangular selection.
(define (wb-run-selection in out method x y w h)
  (let* ((image (wb-load in)) (drawable (wb-drawable image)))
    (gimp-image-select-rectangle image CHANNEL-OP-REPLACE x y w h)
    (plug-in-white-balance RUN-NONINTERACTIVE image drawable method)
    (wb-save image out)
    (gimp-image-delete image)
    (wb-say "ran method " (number->string method) " in a selection")))

; Makes a copy of `in` of the given kind and calls the procedure on it (on a
; new layer group for "group") with `method` (and an opacity of 150 % for
; "opacity"); says whether the call was
; refused. The refusal's own message is GIMP's error line just before.
(define (wb-try kind in method)
  (let* ((loaded (wb-load in))
         ; "unsaved": a grey copy with no file of its own, named by its ID.
         (image (if (string=? kind "unsaved") (car (gimp-image-duplicate loaded)) loaded))
         (layer (wb-drawable image))
         (drawable
           (cond ((or (string=? kind "grey") (string=? kind "unsaved"))
                  (gimp-image-convert-grayscale image) layer)
                 ((string=? kind "indexed")
                  (gimp-image-convert-indexed image 0 0 255 FALSE FALSE "") layer)
                 ((string=? kind "16-bit")
                  (gimp-image-convert-precision image PRECISION-U16-GAMMA) layer)
                 ((string=? kind "float")
                  (gimp-image-convert-precision image PRECISION-FLOAT-LINEAR) layer)
                 ((string=? kind "8-bit-linear")
                  (gimp-image-convert-precision image PRECISION-U8-LINEAR) layer)
                 ((string=? kind "locked") (gimp-item-set-lock-content layer TRUE) layer)
                 ((string=? kind "mask")
                  (let ((mask (car (gimp-layer-create-mask layer ADD-MASK-WHITE))))
                    (gimp-layer-add-mask layer mask)
                    mask))
                 ((string=? kind "group")
                  (let ((group (car (gimp-layer-group-new image))))
                    (gimp-image-insert-layer image group 0 -1)
                    group))
                 (else layer))))
    (if (catch #f (plug-in-white-balance-opacity RUN-NONINTERACTIVE image drawable method
                                                 (if (string=? kind "opacity") 150 100))
               #t)
        (wb-say "accepted " kind)
        (wb-say "refused " kind))
    (if (not (= image loaded)) (gimp-image-delete image))
    (gimp-image-delete loaded)))

; GIMP refuses to convert an image to the precision it has.
(define (wb-convert-precision image precision)
  (if (not (= (car (gimp-image-get-precision image)) precision))
      (gimp-image-convert-precision image precision)))

; The filter on a copy of `in` converted to `precision` (a PRECISION-...
; constant), against the same filter at 8 bits with its result converted to
; that precision afterwards; `tag` names the reports. At 100 % the two are
; equal bit for bit; at 0 % the converted copy stays as it was, bit for bit;
; at 50 % it is neither the original nor the full correction.
(define (wb-precision in precision method tag)
  (let* ((original (wb-load in))
         (expected (car (gimp-image-duplicate original)))
         (before (car (gimp-image-duplicate original))))
    (plug-in-white-balance RUN-NONINTERACTIVE expected (wb-drawable expected) method)
    (wb-convert-precision expected precision)
    (wb-convert-precision before precision)
    (for-each
      (lambda (opacity)
        (let ((image (car (gimp-image-duplicate before))))
          (plug-in-white-balance-opacity RUN-NONINTERACTIVE image (wb-drawable image) method opacity)
          (let ((what (string-append tag " at " (number->string opacity) "%")))
            (cond ((= opacity 100)
                   (wb-probe-same RUN-NONINTERACTIVE (wb-drawable image)
                                  (wb-drawable expected) what FALSE))
                  ((= opacity 0)
                   (wb-probe-same RUN-NONINTERACTIVE (wb-drawable image)
                                  (wb-drawable before) what FALSE))
                  (else
                   (wb-probe-same RUN-NONINTERACTIVE (wb-drawable image)
                                  (wb-drawable before) (string-append what " vs original") FALSE)
                   (wb-probe-same RUN-NONINTERACTIVE (wb-drawable image)
                                  (wb-drawable expected) (string-append what " vs full") FALSE))))
          (gimp-image-delete image)))
      '(100 0 50))
    ; Alpha is kept in the image's own precision, even where 8 bits cannot
    ; hold it: a feathered hole cleared at that precision.
    (if (and (= (car (gimp-drawable-has-alpha (wb-drawable before))) TRUE)
             (not (= precision PRECISION-U8-GAMMA)))
        (let* ((image (car (gimp-image-duplicate before))) (layer (wb-drawable image)))
          (gimp-image-select-ellipse image CHANNEL-OP-REPLACE 50 50 200 150)
          (gimp-selection-feather image 80)
          (gimp-drawable-edit-clear layer)
          (gimp-selection-none image)
          (let ((cleared (car (gimp-image-duplicate image))))
            (plug-in-white-balance-opacity RUN-NONINTERACTIVE image layer method 100)
            (wb-probe-same RUN-NONINTERACTIVE layer (wb-drawable cleared)
                           (string-append tag " fine alpha kept") TRUE)
            (gimp-image-delete cleared))
          (gimp-image-delete image)))
    (gimp-image-delete before)
    (gimp-image-delete expected)
    (gimp-image-delete original)))

; Times GIMP's own Colors > Auto > White Balance and the procedure with
; `method` on `in` scaled to `width` x `height` (the stage's probe reports).
(define (wb-time in width height method)
  (let ((image (wb-load in)))
    (gimp-image-scale image width height)
    (wb-probe-time RUN-NONINTERACTIVE image method)
    (wb-probe-time RUN-NONINTERACTIVE image method)
    (gimp-image-delete image)))
