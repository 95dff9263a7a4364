// Placeholder so that a library without units yet is still a target.
