@ The ARM and Thumb program of codepair.s with RANGED (defined) parts for the ranged
@ code-aware pairs: a routine that EXTRA moves behind far_arm, so that the two layouts place
@ their routines in another order, and two words in the pointer table that are addresses in
@ only one of the two layouts. EXTRA and SPLIT as in codepair.s.
        .syntax unified
        .text
        .global _start
        .arm
arm_start:
_start:
        ldr     r0, =ptrs
        ldr     r1, [pc, #-4]
        bl      arm_func
        blx     thumb_func
        bne     _start
        b       far_arm
        .ifdef RANGED
        bl      swap_arm
        .endif
arm_func:
        ldr     r2, =offs
        add     r0, r0, r2
        bx      lr
        .ltorg
        .if EXTRA
extra_arm:
        mov     r0, #1
        mov     r1, #2
        bl      arm_func
        ldr     r3, =thumb_helper
        bx      lr
        .ltorg
        .endif
        .ifdef RANGED
        .if EXTRA == 0
swap_arm:
        ldr     r0, =thumb_func
        b       arm_func
        .ltorg
        .endif
        .endif
far_arm:
        .rept   48
        bl      arm_func
        .endr
        ldr     r3, =far_arm
        b       _start
        .ltorg
        .ifdef RANGED
        .if EXTRA
swap_arm:
        ldr     r0, =thumb_func
        b       arm_func
        .ltorg
        .endif
        .endif
        .thumb
        .balign 4
thumb_start:
        .thumb_func
thumb_func:
        push    {lr}
        bl      thumb_helper
        ldr     r2, =ptrs
        adr     r3, lit
        cmp     r2, r3
        beq     1f
        b       2f
1:      blx     arm_func
        .ifdef SPLIT
        nop                     @ the BLs below then start at 2 modulo 4
        .endif
2:      .rept   48
        bl      thumb_helper
        .endr
        pop     {pc}
        .balign 4
lit:    .word   0x12345678
        .ifdef SPLIT
        .if EXTRA
        adds    r0, #1          @ moves thumb_helper away from the BLs that call it
        .balign 4
        .endif
        .endif
        .thumb_func
thumb_helper:
        .if EXTRA
        adds    r0, #1
        adds    r0, #1
        .endif
        bx      lr
        .ltorg
        .balign 16
        .ifdef RANGED
        @ 0x10010 and 0x8004 are constants, not pointers
ptrs:   .word   _start, 0x10010, arm_func, 0x8004, thumb_func, thumb_helper, far_arm, ptrs, offs
        .else
ptrs:   .word   _start, arm_func, thumb_func, thumb_helper, far_arm, ptrs, offs
        .endif
offs:   .word   arm_func - ., thumb_func - ., far_arm - ., ptrs - ., 0, thumb_helper - .
end_image:
